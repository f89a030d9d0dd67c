/*
 * Shows the application version, the state of the model's work, its status text and a refresh
 * button in one bar. Five model signals lead to sync, which reads the state anew, so it does not
 * matter which of them fired. The status text goes to FittedTextButton, which keeps it in full and
 * displays as much as its width allows. A click on it runs openReason, while the refresh button
 * calls the model directly.
 */
#include "FenmarlWorks/Workspace/Frame/WorkspaceStatusBar.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/SheetPlacement.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Frame/RuleLine.hpp"
#include "FenmarlWorks/Workspace/Frame/StatusIndicator.hpp"
#include "FenmarlWorks/Workspace/Frame/SymbolIcon.hpp"

namespace fenmarl {

namespace {

constexpr int buttonMarginX = 6;

// The plain look: no bezel, only the label, so the hover highlight is the one feedback.
void makePlain(QPushButton& button) {
    button.setFlat(true);
    button.setCursor(Qt::ArrowCursor);
    // The button is reached with the Tab key, while a click leaves the keyboard focus where it
    // was.
    button.setFocusPolicy(Qt::TabFocus);
    hoverFeedback(button, 7);
}

// The text on one line: a failure's output keeps its line breaks, which would make the button, and
// with it the bar, as many lines tall.
QString oneLine(QString text) {
    // Each break becomes one space, so a carriage return followed by a line feed gives two.
    for (const QChar lineBreak :
         {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
        text.replace(lineBreak, QLatin1Char(' '));
    }
    return text;
}

} // namespace

FittedTextButton::FittedTextButton(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Callers pass the text here and not to setText, which fit uses for the shortened form. fit is
// called directly because a new text may leave the width unchanged, and then no resizeEvent comes.
void FittedTextButton::setFullText(const QString& text) {
    if (fullText_ == text) {
        return;
    }
    fullText_ = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    fit();
}

// Measures the full text, not the displayed one: a shortened label would otherwise lower its own
// hint and not grow back when room returns. A text 100 wide asks for 100 + 12 + 2 = 114, and fit
// takes the same 14 off again.
QSize FittedTextButton::sizeHint() const {
    const QSize base = QPushButton::sizeHint();
    return {naturalWidth(font(), oneLine(fullText_)) + 2 * buttonMarginX + 2, base.height()};
}

// Lets the layout squeeze a long status down to about the ellipsis, so that it does not force the
// window wider.
QSize FittedTextButton::minimumSizeHint() const {
    return {2 * buttonMarginX + naturalWidth(font(), QStringLiteral("…")), QPushButton::sizeHint().height()};
}

void FittedTextButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    fit();
}

void FittedTextButton::fit() {
    setText(fittedText(font(), oneLine(fullText_), std::max(0, width() - 2 * buttonMarginX - 2)));
}

QString refreshTooltip(const std::optional<std::chrono::system_clock::time_point>& checkedAt) {
    if (!checkedAt) {
        return QStringLiteral("Refresh live discovery");
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(checkedAt->time_since_epoch());
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds.count()).time();
    // The long style with its time-zone name left out: hours, minutes and seconds.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Turns h:mm:ss AP t into h:mm:ss AP and takes brackets around the t along; trimmed() covers a
    // zone that stood in front.
    format.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return QStringLiteral("Last discovery at ") + QLocale().toString(time, format.trimmed());
}

WorkspaceStatusBar::WorkspaceStatusBar(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("WorkspaceStatusBar"));
    // What the status bar says stays readable below an open sheet.
    setProperty(keptClearOfSheets, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new RuleLine(Qt::Horizontal));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(15, 8, 15, 8);
    row->setSpacing(8);
    outer->addLayout(row);

    version_ = new QLabel;
    version_->setObjectName(QStringLiteral("StatusVersion"));
    version_->setFont(textStyleFont(*version_, TextStyle::caption));
    version_->setForegroundRole(QPalette::PlaceholderText);
    version_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(version_);
    versionDivider_ = new QWidget;
    auto* dividerLayout = new QHBoxLayout(versionDivider_);
    dividerLayout->setContentsMargins(3, 0, 3, 0);
    auto* divider = new RuleLine(Qt::Vertical);
    divider->setFixedHeight(12);
    dividerLayout->addWidget(divider);
    row->addWidget(versionDivider_);

    indicator_ = new StatusIndicator;
    row->addWidget(indicator_);

    statusLine_ = new FittedTextButton;
    statusLine_->setObjectName(QStringLiteral("StatusLine"));
    statusLine_->setFont(textStyleFont(*statusLine_, TextStyle::caption));
    makePlain(*statusLine_);
    // The stretch after the button takes the spare width, so the button, and with it the hover
    // highlight, ends with its text.
    row->addWidget(statusLine_, 0);
    row->addStretch(1);

    refresh_ = new QPushButton(QStringLiteral("Refresh"));
    refresh_->setObjectName(QStringLiteral("Refresh"));
    refresh_->setFont(textStyleFont(*refresh_, TextStyle::caption));
    makePlain(*refresh_);
    setSymbolIcon(*refresh_, "arrow.clockwise", 12);
    row->addWidget(refresh_);

    connect(statusLine_, &QPushButton::clicked, this, &WorkspaceStatusBar::openReason);
    connect(refresh_, &QPushButton::clicked, &model_, &WorkspaceModel::refresh);
    // The list works because these signals share one type; a signal with other parameters needs a
    // connect of its own.
    for (auto signal :
         {&WorkspaceModel::statusChanged, &WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
          &WorkspaceModel::operationFailedChanged, &WorkspaceModel::snapshotChanged}) {
        connect(&model_, signal, this, &WorkspaceStatusBar::sync);
    }
    syncVersion();
    sync();
}

// busy is the same condition that yields working in statusIndication, so Refresh is disabled while
// the spinner shows.
void WorkspaceStatusBar::sync() {
    const bool busy = model_.operation().has_value() || model_.scanning();
    indicator_->setIndication(statusIndication(model_));
    statusLine_->setFullText(QString::fromStdString(model_.status()));
    refresh_->setEnabled(!busy);
    refresh_->setToolTip(refreshTooltip(model_.snapshot().checkedAt));
}

void WorkspaceStatusBar::syncVersion() {
    const QString version = QCoreApplication::applicationVersion();
    version_->setText(QStringLiteral("Version ") + version);
    version_->setVisible(!version.isEmpty());
    versionDivider_->setVisible(!version.isEmpty());
}

// A failure outranks notices, as in statusIndication, and leads to the logs; so does a state with
// neither. The model is asked and not the indicator, so a click during a scan still goes to
// settings if there are issues and no operation has failed.
void WorkspaceStatusBar::openReason() {
    model_.setSearch({});
    const bool notices = !model_.snapshot().issues.empty();
    model_.setSection(notices && !model_.operationFailed() ? Section::settings : Section::logs);
}

void WorkspaceStatusBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppColors::inspector().resolve(*this));
}

void WorkspaceStatusBar::showEvent(QShowEvent* event) {
    // The version is read again whenever the bar is shown.
    syncVersion();
    QWidget::showEvent(event);
}

} // namespace fenmarl
