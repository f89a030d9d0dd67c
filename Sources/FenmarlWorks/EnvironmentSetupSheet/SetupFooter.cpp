/*
 * Creates every button once and then, on each sync(), derives visibility, enabling, text and
 * default button from a single State value. Nothing of that state is kept here, so the caller must
 * pass a complete State each time. Clicks leave as request signals and change nothing in the row
 * themselves; the effect shows only when the owner calls sync() again.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupFooter.hpp"

#include <QHBoxLayout>
#include <QPushButton>

#include "FenmarlWorks/EnvironmentSetupSheet/ProgressSpinner.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // A push button in a dialog is auto-default unless told otherwise, and would then take over
    // Return when it has the focus; sync() alone picks the default button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

SetupFooter::SetupFooter(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    progress_ = new QWidget(this);
    progress_->setObjectName("SetupProgress");
    auto* progress = new QHBoxLayout(progress_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    spinner_ = new ProgressSpinner(ProgressSpinner::Size::small, progress_);
    progress->addWidget(spinner_);
    progressText_ = new ElidedLabel(Qt::ElideRight, ElidedLabel::Sizing::given, progress_);
    progressText_->setObjectName("SetupProgressText");
    progressText_->setFont(textStyleFont(*this, TextStyle::caption));
    progress->addWidget(progressText_, 1);
    row->addWidget(progress_, 1);

    back_ = button("Back", "Back", this);
    hoverFeedback(*back_, 7);
    connect(back_, &QPushButton::clicked, this, &SetupFooter::backRequested);
    row->addWidget(back_);
    // This spacer is item 2 of the row, after the progress row (0) and "Back" (1). sync()
    // addresses items 0 and 2 by number, so inserting a widget before this point means changing
    // those numbers too.
    row->addStretch(0);

    close_ = button("Close", "SetupClose", this);
    hoverFeedback(*close_, 7);
    connect(close_, &QPushButton::clicked, this, &SetupFooter::closeRequested);
    row->addWidget(close_);

    openServices_ = button("Open Services", "OpenServices", this);
    hoverFeedback(*openServices_, 7);
    connect(openServices_, &QPushButton::clicked, this, &SetupFooter::openServicesRequested);
    row->addWidget(openServices_);

    install_ = button("Install Selected Packages", "InstallSelectedPackages", this);
    appProminentStyle(*install_);
    connect(install_, &QPushButton::clicked, this, &SetupFooter::installRequested);
    row->addWidget(install_);

    preview_ = button("Preview Setup", "PreviewSetup", this);
    appProminentStyle(*preview_);
    connect(preview_, &QPushButton::clicked, this, &SetupFooter::previewRequested);
    row->addWidget(preview_);
}

void SetupFooter::sync(const State& state) {
    progress_->setVisible(state.busy);
    progressText_->setFullText(state.progress);
    // Hidden while busy, when the progress row takes the leading place, and after an install, when
    // there is no plan to go back from.
    back_->setVisible(!state.busy && state.planShown && !state.installed);
    // Keeps the closing and primary buttons at the trailing edge whatever the first element is.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The stretch moves between the two items: while busy the progress row takes the spare width,
    // giving its caption room before it is elided; otherwise the spacer takes it.
    row->setStretch(0, state.busy ? 1 : 0);
    row->setStretch(2, state.busy ? 0 : 1);

    close_->setText(state.installed ? "Done" : "Close");
    close_->setEnabled(!state.busy);

    enum class Primary { openServices, install, preview };
    // The order decides when several flags hold. With planShown and installed both true, "Open
    // Services" wins over "Install Selected Packages"; with planShown alone the install button
    // shows; with none of the three flags set the preview button does.
    const Primary primary = (state.installed || state.nothingToInstall) ? Primary::openServices
                            : state.planShown                           ? Primary::install
                                                                        : Primary::preview;
    openServices_->setVisible(primary == Primary::openServices);
    install_->setVisible(primary == Primary::install);
    preview_->setVisible(primary == Primary::preview);
    openServices_->setEnabled(!state.busy);
    // Installing needs mayChange, while previewing needs only a pending package, so a plan can be
    // previewed even where installing is barred.
    install_->setEnabled(!state.busy && state.mayChange);
    preview_->setEnabled(!state.busy && state.pending);
    QPushButton* shown = primary == Primary::openServices ? openServices_
                         : primary == Primary::install    ? install_
                                                          : preview_;
    // Return presses the primary button only.
    for (QPushButton* each : {openServices_, install_, preview_}) {
        // The flag is cleared on the hidden buttons as well, so a button that was primary in an
        // earlier state does not stay the default.
        each->setDefault(each == shown);
    }
}

} // namespace fenmarl
