/*
 * Builds the filter bar's widgets and turns their contents into a ResultFilter. The constructor
 * creates the fields and lays them out in two rows: the fields, then the buttons with the status
 * line. Apply clicks and Return in the name field go out as applyRequested, and the other buttons
 * go out as signals of their own; nothing is filtered here. filter() reads the fields in order and
 * stops at the first malformed or contradictory value with a message in `error`. It turns chosen
 * days into TimeBound pairs, and ParseTypedSize reads the size fields. reset() puts every field
 * back to its empty state.
 */
#include "app/filter_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>
#include <limits>

namespace app {
namespace {

using engine::results::ResultFilter;
using engine::results::TimeBound;

// A date edit at its minimum shows "any": no bound.
const QDate kAnyDate(1980, 1, 1);

// Each group serves both as the combo entry's data, handed to AddTypeList, and, capitalised, as
// its label.
constexpr const char* kGroups[] = {"pictures", "documents", "audio", "video", "archives"};

QDateEdit* MakeDateEdit(QWidget* parent, const QString& name) {
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat("yyyy-MM-dd");
    // At its minimum the edit shows "any". filter() treats exactly that day as no bound, so that
    // day itself can never be chosen as a bound.
    edit->setMinimumDate(kAnyDate);
    edit->setSpecialValueText("any");
    edit->setDate(kAnyDate);
    return edit;
}

// The start of local day `date` in both forms the filter compares with.
TimeBound StartOfDay(QDate date) {
    // Gives the same midnight twice: once in the local zone and once read as UTC. In a zone two
    // hours ahead of UTC, the local value is 7200 seconds smaller than the wall value.
    const QDateTime local(date, QTime(0, 0));
    const QDateTime wall(date, QTime(0, 0), QTimeZone::utc());
    return {local.toSecsSinceEpoch(), wall.toSecsSinceEpoch()};
}

}  // namespace

std::optional<std::uint64_t> ParseTypedSize(const QString& typed) {
    // Accepts only digits, an optional one-letter unit and blanks around them, so "1.5M", "-1" and
    // "2 KB" are refused.
    static const QRegularExpression kSize("^\\s*(\\d+)\\s*([kKmMgG]?)\\s*$");
    const QRegularExpressionMatch match = kSize.match(typed);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const std::uint64_t value = match.captured(1).toULongLong(&ok);
    const QString unit = match.captured(2).toUpper();
    // The unit becomes a power-of-two shift: "2M" gives 2 << 20 = 2097152 bytes.
    const int shift = unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : 0;
    // ok is false when the digits alone overflow 64 bits. max >> shift is the largest value that
    // can be shifted without losing bits: with G, anything above 2^34 - 1 is refused.
    if (!ok || value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

FilterBar::FilterBar(QWidget* parent)
    : QWidget(parent),
      m_names(new QLineEdit(this)),
      m_type(new QComboBox(this)),
      m_minSize(new QLineEdit(this)),
      m_maxSize(new QLineEdit(this)),
      m_from(MakeDateEdit(this, "filterFrom")),
      m_to(MakeDateEdit(this, "filterTo")),
      m_deletedOnly(new QCheckBox("Deleted only", this)),
      m_apply(new QPushButton("Apply", this)),
      m_clear(new QPushButton("Clear", this)),
      m_checkAll(new QPushButton("Check All Matches", this)),
      m_status(new QLabel(this)) {
    setObjectName("filterBar");
    m_names->setObjectName("filterNames");
    m_names->setPlaceholderText("*.docx; report?.pdf");
    m_names->setToolTip("File names to show: * and ? as wildcards, any case, several with ';'");
    m_names->setClearButtonEnabled(true);
    m_type->setObjectName("filterType");
    m_type->addItem("All types", QString());
    for (const char* group : kGroups) {
        QString label = QString::fromLatin1(group);
        // Capitalises the first letter ("pictures" becomes "Pictures"). The "All types" entry
        // carries an empty string, which filter() reads as no group.
        label[0] = label[0].toUpper();
        m_type->addItem(label, QString::fromLatin1(group));
    }
    for (QLineEdit* size : {m_minSize, m_maxSize}) {
        size->setPlaceholderText(size == m_minSize ? "min" : "max");
        size->setToolTip("Bytes, or with K, M or G (powers of 1024): 500K, 2M");
        size->setMaximumWidth(70);
    }
    m_minSize->setObjectName("filterMinSize");
    m_maxSize->setObjectName("filterMaxSize");
    m_from->setToolTip("Modified on or after this day (\"any\": no bound)");
    m_to->setToolTip("Modified on or before this day (\"any\": no bound)");
    m_deletedOnly->setObjectName("filterDeletedOnly");
    m_apply->setObjectName("filterApply");
    m_clear->setObjectName("filterClear");
    m_checkAll->setObjectName("filterCheckAll");
    m_checkAll->setToolTip("Check exactly the files the filter shows, for Save");
    // Both start disabled; nothing in this file enables them, and reset() disables them again.
    m_checkAll->setEnabled(false);
    m_clear->setEnabled(false);
    for (QPushButton* b : {m_apply, m_clear, m_checkAll}) {
        // No button becomes a default button that Return in a field would press; Return in the
        // name field reaches applyRequested through its own connection.
        b->setAutoDefault(false);
    }
    m_status->setObjectName("filterStatus");
    // Plain text, so a status that quotes typed values is never read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    auto* fields = new QHBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->addWidget(new QLabel("Name:", this));
    fields->addWidget(m_names, 3);
    fields->addWidget(m_type);
    fields->addSpacing(6);
    fields->addWidget(new QLabel("Size:", this));
    fields->addWidget(m_minSize);
    fields->addWidget(new QLabel("to", this));
    fields->addWidget(m_maxSize);
    fields->addSpacing(6);
    fields->addWidget(new QLabel("Modified:", this));
    fields->addWidget(m_from);
    fields->addWidget(new QLabel("to", this));
    fields->addWidget(m_to);
    fields->addSpacing(6);
    fields->addWidget(m_deletedOnly);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_apply);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_checkAll);
    buttons->addWidget(m_status, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    connect(m_apply, &QPushButton::clicked, this, &FilterBar::applyRequested);
    connect(m_names, &QLineEdit::returnPressed, this, &FilterBar::applyRequested);
    connect(m_clear, &QPushButton::clicked, this, &FilterBar::clearRequested);
    connect(m_checkAll, &QPushButton::clicked, this, &FilterBar::checkAllRequested);
}

std::optional<ResultFilter> FilterBar::filter(QString& error) const {
    ResultFilter filter;
    // Splits on runs of semicolons and blanks and drops empty parts: "*.docx;  report?.pdf" gives
    // two patterns. A blank inside a name splits it too.
    static const QRegularExpression kSeparators("[;\\s]+");
    for (const QString& name : m_names->text().split(kSeparators, Qt::SkipEmptyParts)) {
        filter.names.push_back(name.toStdString());
    }
    const QString group = m_type->currentData().toString();
    if (!group.isEmpty()) {
        std::string bad;
        // `bad` is not looked at; the group names come from the fixed list above.
        engine::results::AddTypeList(group.toStdString(), filter.extensions, bad);
    }
    // An empty field gives nullopt with no error, and a malformed one gives nullopt with an error,
    // so callers must test `error` rather than the optional.
    const auto size = [&error](QLineEdit* field, const char* what) -> std::optional<std::uint64_t> {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        const auto bytes = ParseTypedSize(text);
        if (!bytes) {
            error = QString(
                        "The %1 size \"%2\" is not a size: bytes, or a number with K, M or G "
                        "(500K, 2M).")
                        .arg(what, text);
        }
        return bytes;
    };
    // `error` must be empty on entry; otherwise this check returns nullopt even when every field
    // is well formed.
    filter.minSize = size(m_minSize, "smallest");
    if (!error.isEmpty()) {
        return std::nullopt;
    }
    filter.maxSize = size(m_maxSize, "largest");
    if (!error.isEmpty()) {
        return std::nullopt;
    }
    // Equal smallest and largest sizes are allowed and match files of exactly that size.
    if (filter.minSize && filter.maxSize && *filter.minSize > *filter.maxSize) {
        error = "The smallest size is larger than the largest: no file could match.";
        return std::nullopt;
    }
    if (m_from->date() != kAnyDate) {
        filter.modifiedAfter = StartOfDay(m_from->date());
    }
    if (m_to->date() != kAnyDate) {
        // The whole of the last day counts.
        filter.modifiedBefore = StartOfDay(m_to->date().addDays(1));
    }
    // Only the UTC forms are compared. Because the end bound is the day after "to", equal bounds
    // mean "from" is one day after "to", which is refused as well.
    if (filter.modifiedAfter && filter.modifiedBefore &&
        filter.modifiedAfter->utc >= filter.modifiedBefore->utc) {
        error = "The first modified day is after the last: no file could match.";
        return std::nullopt;
    }
    if (m_deletedOnly->isChecked()) {
        // When the box is unchecked, `deleted` keeps whatever ResultFilter sets by default.
        filter.deleted = engine::results::DeletedFilter::DeletedOnly;
    }
    return filter;
}

void FilterBar::setStatus(const QString& text, bool problem) {
    m_status->setText(text);
    // An empty style sheet puts the label back to the default colour.
    m_status->setStyleSheet(problem ? "color: #a0341f;" : QString());
}

QString FilterBar::statusText() const {
    return m_status->text();
}

void FilterBar::reset() {
    m_names->clear();
    m_type->setCurrentIndex(0);
    m_minSize->clear();
    m_maxSize->clear();
    m_from->setDate(kAnyDate);
    m_to->setDate(kAnyDate);
    m_deletedOnly->setChecked(false);
    // Clear and Check All Matches go back to disabled, as they were after construction.
    m_clear->setEnabled(false);
    m_checkAll->setEnabled(false);
    setStatus({});
}

}  // namespace app
