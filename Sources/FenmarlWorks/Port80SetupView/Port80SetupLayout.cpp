/*
 * Builds the page's widgets once, then redraws them from the page's state and the model's whenever
 * something changes. The widgets that change later are kept in members, and sync() uses those
 * pointers without a null check, so build() has to finish first. sync() turns the site's port, the
 * helper state, the route and hostname results and the errors into visibility, enablement and
 * text, and changes none of that state itself. It ends in fitSheet(), because showing or hiding a
 * row alters the height the sheet needs.
 */
#include "FenmarlWorks/Port80SetupView/Port80SetupView.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Port80SetupView/Port80Texts.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/ContentHeight.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/SheetDialog.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"
#include "Platform/PlatformWords.hpp"

// The page's widgets and how they follow its state.

namespace fenmarl {
namespace {

using Kind = BundledDaemonState::Kind;

QLabel* bodyText(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setFont(textStyleFont(*label, TextStyle::body));
    return label;
}

QPushButton* prominent(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    // In a dialog a push button is auto-default unless told otherwise, so Return could press
    // whichever one has the focus.
    button->setAutoDefault(false);
    appProminentStyle(*button);
    return button;
}

// The platform's standard button with the sheets' hover highlight.
QPushButton* plain(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    hoverFeedback(*button, 7.0);
    // The platform look leaves a longer label almost touching its bezel.
    button->setMinimumWidth(button->sizeHint().width() + 16);
    return button;
}

// The stretch at the end takes the spare width and keeps the widgets to the left. Hidden widgets
// take no room in a box layout, so one row can hold the buttons of several states.
QWidget* row(std::initializer_list<QWidget*> widgets, const QString& objectName) {
    auto* content = new QWidget;
    content->setObjectName(objectName);
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    return content;
}

// The states in which the site's port matters. While the helper is being checked or is unavailable
// this is false, and syncControls() then offers no move.
bool isReadyOrWaiting(Kind kind) {
    return kind == Kind::unregistered || kind == Kind::notDiscovered || kind == Kind::approvalRequired ||
           kind == Kind::ready;
}

} // namespace

void Port80SetupView::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(new SheetHeading(QStringLiteral("Set Up Port 80"), "arrow.triangle.branch"), 0, Qt::AlignLeft);

    address_ = codeLine(QString(), TextStyle::callout);
    address_->setObjectName(QStringLiteral("Port80Address"));
    layout->addWidget(address_);

    auto* explanation = new QLabel(QString::fromStdString(onThisPlatform(port80Explanation)));
    explanation->setWordWrap(true);
    explanation->setFont(textStyleFont(*explanation, TextStyle::body));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    layout->addWidget(buildControls());
    errorRow_ = wrappingNotice("exclamationmark.circle", AppColors::warning(), QStringLiteral("Port80Error"));
    layout->addWidget(errorRow_);
    layout->addWidget(buildBottomRow());
}

// The notices and buttons of all states are created up front, and syncControls() picks the ones to
// show. Having them in one widget lets sync() disable the whole block with a single call, which
// leaves the buttons' own enabled settings untouched.
QWidget* Port80SetupView::buildControls() {
    controls_ = new QWidget;
    controls_->setObjectName(QStringLiteral("Port80Controls"));
    auto* layout = new QVBoxLayout(controls_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    controlsProgress_ =
        busyIndicator({.objectName = QStringLiteral("HelperProgress"), .width = BusyIndicatorWidth::compact});
    layout->addWidget(controlsProgress_);
    helperNotice_ = wrappingNotice("info.circle", AppColors::link(), QStringLiteral("HelperUnavailable"));
    layout->addWidget(helperNotice_);
    routeNotice_ = wrappingNotice("exclamationmark.circle", AppColors::warning(), QStringLiteral("RouteNotice"));
    layout->addWidget(routeNotice_);
    message_ = bodyText(QStringLiteral("Port80Message"));
    layout->addWidget(message_);

    // The five buttons share a row though they never appear all together: approval shows two of
    // them, the other states one or none.
    move_ = prominent(QStringLiteral("Move Site to 8080"), QStringLiteral("MoveSite"));
    enable_ = prominent(QStringLiteral("Enable Port 80"), QStringLiteral("EnablePort80"));
    openSettings_ =
        prominent(QString::fromStdString(onThisPlatform("Open System Settings")), QStringLiteral("OpenSystemSettings"));
    approvalCheck_ = plain(QStringLiteral("Check Again"), QStringLiteral("CheckAgain"));
    hostname_ = prominent(QStringLiteral("Set Up Hostname"), QStringLiteral("SetUpHostname"));
    actionRow_ = row({move_, enable_, openSettings_, approvalCheck_, hostname_}, QStringLiteral("Port80Actions"));
    layout->addWidget(actionRow_);
    // Carries the same text and object name as approvalCheck_. This one belongs to a ready helper,
    // the other to one awaiting approval, so the two are not shown at the same time.
    readyCheck_ = plain(QStringLiteral("Check Again"), QStringLiteral("CheckAgain"));
    checkRow_ = row({readyCheck_}, QStringLiteral("Port80CheckRow"));
    layout->addWidget(checkRow_);

    connect(move_, &QPushButton::clicked, this, &Port80SetupView::moveSite);
    connect(enable_, &QPushButton::clicked, this, &Port80SetupView::enable);
    connect(openSettings_, &QPushButton::clicked, this, &Port80SetupView::openLoginItems);
    connect(approvalCheck_, &QPushButton::clicked, this, &Port80SetupView::check);
    connect(hostname_, &QPushButton::clicked, this, &Port80SetupView::setUpHostname);
    connect(readyCheck_, &QPushButton::clicked, this, &Port80SetupView::check);
    return controls_;
}

// Sits outside the controls block, so sync() disables it separately while busy; that keeps Back
// and Done from leaving the page in the middle of a check.
QWidget* Port80SetupView::buildBottomRow() {
    bottomRow_ = new QWidget;
    bottomRow_->setObjectName(QStringLiteral("Port80Buttons"));
    QPushButton* back = plain(QStringLiteral("Back"), QStringLiteral("Back"));
    progress_ = busyIndicator({.objectName = QStringLiteral("Port80Progress"), .width = BusyIndicatorWidth::compact});
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("Done"));
    done->setAutoDefault(false);
    CardActionStyle::install(*done);
    openSite_ = prominent(QStringLiteral("Open Site"), QStringLiteral("OpenSite"));
    bottomRow_->setLayout(sheetButtonLayout({.leading = {back, progress_}, .trailing = {done, openSite_}}));

    connect(back, &QPushButton::clicked, this, [this] { goBack_(); });
    // Done closes the sheet as rejected, while openSite() accepts it once the desktop has taken
    // the address.
    connect(done, &QPushButton::clicked, &sheet_, &QDialog::reject);
    connect(openSite_, &QPushButton::clicked, this, &Port80SetupView::openSite);
    return bottomRow_;
}

// Redraws everything from the current state, so callers change the fields first and call this
// afterwards; a field set without a following sync() does not show.
void Port80SetupView::sync() {
    const bool isBusy = busy();
    const auto address = port80URL();
    address_->setVisible(address.has_value());
    address_->setText(QString::fromStdString(address.value_or(std::string())));
    syncControls();
    controls_->setEnabled(!isBusy);
    // The page's own error wins; the model's failed port change is shown when error_ is empty.
    const std::optional<std::string>& failure = error_ ? error_ : model_.portChangeError();
    errorRow_->setVisible(failure.has_value());
    errorRow_->setMessage(QString::fromStdString(failure.value_or(std::string())));
    bottomRow_->setEnabled(!isBusy);
    progress_->setVisible(isBusy);
    // mapping_ is empty until a lookup has succeeded, so an unknown mapping counts as not mapped.
    const bool mapped = mapping_ && mapping_->kind == LocalHostnameStatus::Kind::mapped;
    openSite_->setVisible(helper_.kind == Kind::ready && routing_ && mapped && address.has_value());
    fitSheet();
}

// The state table of the controls: the helper first, the site's port once the helper can be used,
// and the two checks only for a ready helper in front of a site on 8080.
void Port80SetupView::syncControls() {
    // Example with a ready helper: a site on 3000 makes moving true and the later flags false, so
    // the move button and its sentence show and the other controls stay hidden. Once the site is
    // on 8080, moving turns false and ready turns true; with routing_ set and no mapping,
    // needsHostname follows and Set Up Hostname appears.
    const int port = site().httpPort;
    const bool usable = isReadyOrWaiting(helper_.kind);
    const bool onUpstream = port == LoopbackHTTPRelay::upstreamPort;
    const bool moving = usable && !onUpstream;
    const bool registering = onUpstream && (helper_.kind == Kind::unregistered || helper_.kind == Kind::notDiscovered);
    const bool approving = onUpstream && helper_.kind == Kind::approvalRequired;
    const bool ready = onUpstream && helper_.kind == Kind::ready;
    const bool mapped = mapping_ && mapping_->kind == LocalHostnameStatus::Kind::mapped;
    const bool needsHostname = ready && routing_ && !mapped;

    controlsProgress_->setVisible(helper_.kind == Kind::checking);
    helperNotice_->setVisible(helper_.kind == Kind::unavailable);
    helperNotice_->setMessage(QString::fromStdString(helper_.message));

    const bool verified = ready && routing_ && mapped;
    // Two cases are left here: the route did not answer, whatever the hostname says, or route and
    // hostname are both good. A route failure is therefore reported before a missing hostname.
    routeNotice_->setVisible(ready && !needsHostname);
    routeNotice_->setMessage(QString::fromUtf8(verified ? port80Verified : port80NotResponding));
    routeNotice_->setIcon(verified ? SymbolName("checkmark.circle") : SymbolName("exclamationmark.circle"));
    routeNotice_->setTint(verified ? AppColors::positive() : AppColors::warning());

    // At most one of the three conditions holds: moving needs a port other than 8080, and the
    // other two need different helper states. With no sentence the label is hidden, not left as an
    // empty line.
    QString message;
    if (moving) {
        message = QString::fromStdString(port80MoveSentence(port));
    } else if (approving) {
        message = QString::fromStdString(onThisPlatform(port80Approval));
    } else if (needsHostname) {
        message = QString::fromUtf8(port80NeedsHostname);
    }
    message_->setVisible(!message.isEmpty());
    message_->setText(message);

    move_->setVisible(moving);
    move_->setEnabled(changesAllowed(model_));
    enable_->setVisible(registering);
    // Registering the forwarder changes the system; nothing behind the button guards it again.
    enable_->setEnabled(changesPermitted(model_));
    openSettings_->setVisible(approving);
    approvalCheck_->setVisible(approving);
    hostname_->setVisible(needsHostname);
    // An empty row would still leave the layout's spacing behind, so it is hidden when none of its
    // buttons is shown.
    actionRow_->setVisible(moving || registering || approving || needsHostname);
    checkRow_->setVisible(ready);
}

// The page is the sheet's whole content: the sheet takes the page's fixed width and the height of
// its content wrapped at it.
void Port80SetupView::fitSheet() {
    // The height follows from the width because the labels wrap, so the texts and visibility have
    // to be set before this runs.
    const int height = contentHeightForWidth(*this, pageWidth);
    setFixedSize(pageWidth, height);
    // The first sync() runs in the constructor, before the page is shown, and leaves the sheet
    // alone. showEvent() calls this again and sizes the sheet then.
    if (isVisible()) {
        // Through the sheet's own sizing, which it keeps when it is placed again; a size set on the
        // sheet directly gives way to the form's width at the next placing and cuts the page off.
        if (auto* sheet = qobject_cast<SheetDialog*>(&sheet_)) {
            sheet->fitSheet(QSize(pageWidth, height));
        } else {
            sheet_.setFixedSize(pageWidth, height);
        }
    }
}

} // namespace fenmarl
