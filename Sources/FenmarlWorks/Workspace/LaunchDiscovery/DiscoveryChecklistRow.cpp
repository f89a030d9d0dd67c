/*
 * Shows the progress of one discovery check as a single row. sync is the one place that fills the
 * row: it stores the reported items, lets current pick one of them, asks look for the symbol,
 * colours and text of its state, and applies these to the child widgets. The constructor runs it
 * with no items, and a palette change runs it again with the stored ones, because the label
 * colours are fixed values that do not follow the palette by themselves.
 */
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryChecklistRow.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "FenmarlWorks/EnvironmentSetupSheet/MonospacedText.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocationText.hpp"

namespace fenmarl {
namespace {

// How each state of the shown item is drawn.
struct RowLook {
    SymbolName symbol;
    Tint symbolTint;
    const char* text;
    Tint textTint;
    bool monospaced;
};

// No item means that nothing was reported yet, which gives "Waiting". The skipped state leaves the
// switch and takes the final return.
RowLook look(const std::optional<DiscoveryActivity>& current) {
    if (!current) {
        return {"circle", Tint::secondary(), "Waiting", Tint::secondary(), false};
    }
    switch (current->state) {
    case DiscoveryActivity::State::checking:
        return {"circle.dotted", AppColors::link(), "Checking", AppColors::link(), true};
    case DiscoveryActivity::State::checked:
        return {"checkmark.circle.fill", AppColors::positive(), "Checked", Tint::secondary(), true};
    case DiscoveryActivity::State::skipped:
        break;
    }
    return {"minus.circle", Tint::secondary(), "Skipped", Tint::secondary(), false};
}

// Resolved against the row, whose palette is already the new one when it hears of a change (its
// labels learn of it only afterwards).
void paint(QLabel& label, const Tint& tint, const QWidget& row) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, tint.resolve(row));
    label.setPalette(palette);
}

} // namespace

DiscoveryChecklistRow::DiscoveryChecklistRow(DiscoveryCheck check, QString home, QWidget* parent)
    : QWidget(parent), check_(check), home_(std::move(home)) {
    setObjectName(QString::fromStdString("DiscoveryRow-" + title(check)));
    setMinimumHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);

    icon_ = new SymbolView("circle", 12, Tint::secondary(), this);
    icon_->setFixedWidth(13);
    row->addWidget(icon_);

    title_ = new QLabel(QString::fromStdString(title(check)), this);
    title_->setFont(textStyleFont(*this, TextStyle::callout, QFont::Medium));
    title_->setFixedWidth(205);
    row->addWidget(title_);

    location_ = new ElidedLabel(Qt::ElideMiddle, ElidedLabel::Sizing::given, this);
    location_->setObjectName("DiscoveryLocation");
    // The location gets the stretch, so it takes up the width left between the fixed title and
    // state columns.
    row->addWidget(location_, 1);
    // Keeps the state text at the trailing edge while there is no location.
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    state_ = new QLabel(this);
    state_->setObjectName("DiscoveryState");
    state_->setFont(textStyleFont(*this, TextStyle::caption));
    state_->setFixedWidth(52);
    state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(state_);
    sync({});
}

// Searches from the back, so the newest item still being checked wins over later finished ones.
// For A checking, B checking, C checked it returns B; once B is checked it returns A, and once A
// is checked too, the last item C. An empty list gives no value.
std::optional<DiscoveryActivity> DiscoveryChecklistRow::current(const std::vector<DiscoveryActivity>& locations) {
    for (auto item = locations.rbegin(); item != locations.rend(); ++item) {
        if (item->state == DiscoveryActivity::State::checking) {
            return *item;
        }
    }
    if (locations.empty()) {
        return std::nullopt;
    }
    return locations.back();
}

void DiscoveryChecklistRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Passes a copy because sync takes a reference and assigns to locations_; the copy keeps
        // its argument apart from the member it overwrites.
        sync(std::vector<DiscoveryActivity>(locations_));
    }
}

// Expects the full list of the check's items, not just the new ones, as it replaces what was
// stored.
void DiscoveryChecklistRow::sync(const std::vector<DiscoveryActivity>& locations) {
    locations_ = locations;
    const std::optional<DiscoveryActivity> shown = current(locations);
    const RowLook rowLook = look(shown);
    icon_->setSymbol(rowLook.symbol);
    icon_->setTint(rowLook.symbolTint);
    state_->setText(rowLook.text);
    paint(*state_, rowLook.textTint, *this);

    const QString place = shown ? abbreviatedLocation(QString::fromStdString(shown->target()), home_) : QString();
    // Follows whether there is an item rather than whether its text is empty.
    location_->setVisible(shown.has_value());
    location_->setFont(rowLook.monospaced ? monospacedCaption(*this) : textStyleFont(*this, TextStyle::caption));
    paint(*location_,
          shown && shown->state == DiscoveryActivity::State::checking ? Tint(AppColors::link()) : Tint::secondary(),
          *this);
    location_->setFullText(place);
    location_->setToolTip(place);
    // Joins the parts for assistive tools and leaves out an empty location, so a waiting row is
    // read as its title, a comma and "Waiting". Runs last, since it reads the state text set
    // above.
    setAccessibleName(title_->text() + (place.isEmpty() ? QString() : ", " + place) + ", " + state_->text());
}

} // namespace fenmarl
