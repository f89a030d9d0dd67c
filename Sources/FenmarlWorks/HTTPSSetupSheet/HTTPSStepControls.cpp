/*
 * Shows one HTTPSStep at a time by changing widgets that the constructor creates once; show()
 * switches their visibility, texts and enabled state. It runs no check and no step itself: clicks
 * leave as signals, and the primary button sends the action of the step stored by the latest
 * show(). The owner therefore calls show() again whenever its results or permissions change.
 */
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSStepControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {
namespace {

using Action = HTTPSStep::Action;
using NoticeKind = HTTPSStep::NoticeKind;

QLabel* wrapped(TextStyle style, const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    // Wrapping makes the label's height depend on its width, which the sheet allows for when it
    // fits its height to a fixed width.
    label->setWordWrap(true);
    label->setFont(textStyleFont(*label, style));
    return label;
}

// A label in a palette colour that follows the appearance: the colour is resolved as it draws.
class TintedLabel final : public QLabel {
public:
    TintedLabel(const QString& text, Tint tint) : QLabel(text), tint_(std::move(tint)) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        const QColor color = tint_.resolve(*this);
        // Setting a palette schedules another paint, so it is done only when the colour differs.
        // Without the test, each paint would ask for the next one.
        if (palette().color(QPalette::WindowText) != color) {
            QPalette tinted = palette();
            tinted.setColor(QPalette::WindowText, color);
            setPalette(tinted);
        }
        QLabel::paintEvent(event);
    }

private:
    Tint tint_;
};

// Returned without a parent; the layout it is added to gives it one.
QWidget* trustedLine() {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("TrustedLabel"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new TintedLabel(QString::fromStdString(onThisPlatform(trustedLabelText)), AppColors::positive());
    label->setFont(textStyleFont(*label, TextStyle::body));
    // The icon is sized from the label's resolved font, so the label has to exist and have its
    // font first. A font of 13 pixels gives an icon of 15.
    row->addWidget(new SymbolView("checkmark.circle", label->fontInfo().pixelSize() + 2, AppColors::positive()));
    row->addWidget(label);
    row->addStretch(1);
    return line;
}

// There is no default label, so compilers can warn about a kind left out. The return after the
// switch covers a value outside the enumeration.
Tint noticeTint(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::information:
        return AppColors::link();
    case NoticeKind::warning:
        return AppColors::warning();
    case NoticeKind::verified:
        return AppColors::positive();
    }
    return AppColors::link();
}

// Has to stay in step with noticeTint(): show() applies both to the same notice.
SymbolName noticeIcon(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::information:
        return "info.circle";
    case NoticeKind::warning:
        return "exclamationmark.circle";
    case NoticeKind::verified:
        return "checkmark.circle";
    }
    return "info.circle";
}

} // namespace

// Rows are added in the order they appear on screen. Hidden ones take no space in the layout, so
// the rows for all steps can live side by side.
HTTPSStepControls::HTTPSStepControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HTTPSSteps"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(13);

    progress_ = busyIndicator({.objectName = QStringLiteral("HelperProgress"), .width = BusyIndicatorWidth::compact});
    layout->addWidget(progress_);

    trusted_ = trustedLine();
    layout->addWidget(trusted_);
    text_ = wrapped(TextStyle::body, QStringLiteral("StepText"));
    layout->addWidget(text_);
    notice_ = notice(QString(), "info.circle", AppColors::link());
    notice_->setObjectName(QStringLiteral("StepNotice"));
    layout->addWidget(notice_);

    // Both buttons sit in one widget, so a step without an action hides them together.
    primaryRow_ = new QWidget;
    auto* row = new QHBoxLayout(primaryRow_);
    row->setContentsMargins(0, 0, 0, 0);
    primary_ = new QPushButton;
    primary_->setObjectName(QStringLiteral("StepButton"));
    appProminentStyle(*primary_);
    // Keeps Return from pressing this button just because it sits in a dialog.
    primary_->setAutoDefault(false);
    keychain_ = new QPushButton(QString::fromStdString(onThisPlatform("Open Certificate in Keychain")));
    keychain_->setObjectName(QStringLiteral("OpenCertificate"));
    keychain_->setAutoDefault(false);
    hoverFeedback(*keychain_, 7.0);
    row->addWidget(primary_, 0, Qt::AlignVCenter);
    row->addWidget(keychain_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addWidget(primaryRow_);

    caption_ = wrapped(TextStyle::caption, QStringLiteral("KeychainCaption"));
    caption_->setText(QString::fromStdString(onThisPlatform(keychainCaption)));
    caption_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(caption_);

    removeTrust_ = new QPushButton(QStringLiteral("Remove Trust…"));
    removeTrust_->setObjectName(QStringLiteral("RemoveTrust"));
    appLinkStyle(*removeTrust_);
    removeTrust_->setAutoDefault(false);
    layout->addWidget(removeTrust_, 0, Qt::AlignLeft);

    // Reads step_ at the moment of the click, so this single connection serves whichever step is
    // shown.
    connect(primary_, &QPushButton::clicked, this, [this] { emit actionRequested(step_.action); });
    connect(keychain_, &QPushButton::clicked, this, &HTTPSStepControls::openCertificateRequested);
    connect(removeTrust_, &QPushButton::clicked, this, &HTTPSStepControls::removeTrustRequested);
}

void HTTPSStepControls::show(const HTTPSStep& step, bool manualTrust, bool changesAllowed) {
    // Kept for the click handler, which needs the action after this call has returned.
    step_ = step;
    progress_->setVisible(step.progress);
    trusted_->setVisible(step.trustedLabel);
    text_->setVisible(!step.text.empty());
    text_->setText(QString::fromStdString(step.text));
    notice_->setVisible(step.notice.has_value());
    // Without a notice the row is hidden and keeps its old content, which is replaced before it is
    // shown again.
    if (step.notice) {
        notice_->setMessage(QString::fromStdString(step.notice->text));
        notice_->setTint(noticeTint(step.notice->kind));
        notice_->setIcon(noticeIcon(step.notice->kind));
    }
    // The Keychain route belongs to the trust step alone: with manualTrust true and the action
    // enable, it stays hidden.
    const bool keychain = step.action == Action::trust && manualTrust;
    primaryRow_->setVisible(step.action != Action::none);
    // Also runs for Action::none, whose text is not seen because the row is hidden.
    primary_->setText(QString::fromStdString(httpsStepButton(step.action)));
    // Opening the settings page or the hostname sheet changes nothing by itself.
    const bool changing = step.action != Action::openSystemSettings && step.action != Action::setUpHostname;
    // With changesAllowed false, openSystemSettings gives changing false and the button stays
    // enabled, while trust gives true and it is disabled.
    primary_->setEnabled(changesAllowed || !changing);
    keychain_->setVisible(keychain);
    caption_->setVisible(keychain);
    removeTrust_->setVisible(step.removeTrust);
    // Removing trust is a change, so it follows changesAllowed with no exception. The sheet also
    // disables this whole widget while busy, and Qt keeps a child disabled as long as its parent
    // is.
    removeTrust_->setEnabled(changesAllowed);
}

} // namespace fenmarl
