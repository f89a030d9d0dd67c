/*
 * Builds the panel as one column of header, list, issue line and footer, then keeps it in step
 * with the workspace model. Model signals lead to the sync methods, which read the model again
 * instead of relying on what the signal carries. Showing the panel starts a refresh tied to a stop
 * source, and hiding or destroying the panel asks that refresh to stop. The sync methods use the
 * child widgets unchecked, so the widgets must exist before the first signal is connected.
 */
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusMenu.hpp"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusList.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/LastChecked.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"

namespace fenmarl {

namespace {

constexpr qreal markSize = 28;
constexpr int rowSpacing = 6;
constexpr QSize progressSize{44, 6};

// The line has no parent here; adding it to the panel's layout hands its ownership to the panel.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it is 28 by
// 28, while the symbol still fills a 14 by 14 rectangle. The fill is needed because a new pixmap's
// content is undefined. The colour is fixed once painted, so a palette change needs a new icon.
QIcon symbolIcon(SymbolName symbol, const QWidget& widget) {
    const int side = 14;
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, side, side), symbol, side, AppColors::link().resolve(widget));
    return QIcon(pixmap);
}

} // namespace

// The cast drops fractions of a millisecond, and QDateTime turns the epoch value into local time
// before the time of day is taken.
QString checkedAt(std::chrono::system_clock::time_point time) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QStringLiteral("Checked ") +
           QDateTime::fromMSecsSinceEpoch(milliseconds).time().toString(shortTimeFormat(QLocale()));
}

// The model is held by reference, so it must outlive the panel. The make functions also fill the
// member pointers that the sync methods use.
ServiceStatusMenu::ServiceStatusMenu(WorkspaceModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("ServiceStatusMenu"));
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    list_ = new ServiceStatusList;
    layout->addWidget(makeHeader());
    layout->addWidget(divider());
    layout->addWidget(list_);
    layout->addWidget(makeIssue());
    layout->addWidget(divider());
    layout->addWidget(makeFooter());

    // A change of scanning reaches three parts: the header swaps bar and time, an empty list
    // changes its line, and the Refresh button is switched.
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServiceStatusMenu::syncHeader);
    connect(&model_, &WorkspaceModel::servicesCheckedAtChanged, this, &ServiceStatusMenu::syncHeader);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &ServiceStatusMenu::syncList);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServiceStatusMenu::syncList);
    connect(&model_, &WorkspaceModel::serviceStatusIssueChanged, this, &ServiceStatusMenu::syncIssue);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServiceStatusMenu::syncRefresh);
    connect(&model_, &WorkspaceModel::operationChanged, this, &ServiceStatusMenu::syncRefresh);
    // Signals report later changes only, so these calls bring in the state the model already has
    // when the panel is built.
    syncHeader();
    syncList();
    syncIssue();
    syncRefresh();
}

// Destroying a stop source does not request a stop, so a refresh still running has to be told
// explicitly.
ServiceStatusMenu::~ServiceStatusMenu() {
    endAppearTask();
}

QWidget* ServiceStatusMenu::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    auto* mark = new WorkspaceMark("server.rack", markSize);
    auto* title = new HeadingLabel(QStringLiteral("Service Status"));
    title->setObjectName(QStringLiteral("ServiceStatusTitle"));
    title->setFont(textStyleFont(*this, TextStyle::body, QFont::DemiBold));
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("ServiceStatusProgress"));
    progress_->setAccessibleName(QStringLiteral("Checking local services"));
    // An equal minimum and maximum of 0 make the bar a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(progressSize);
    checked_ = new QLabel;
    checked_->setObjectName(QStringLiteral("ServiceStatusChecked"));
    checked_->setFont(textStyleFont(*this, TextStyle::caption));
    checked_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(mark);
    row->addWidget(title);
    // Pushes the bar and the time to the trailing edge, where syncHeader shows at most one of
    // them.
    row->addStretch(1);
    row->addWidget(progress_);
    row->addWidget(checked_);
    return header;
}

QWidget* ServiceStatusMenu::makeIssue() {
    issue_ = new QWidget;
    issue_->setObjectName(QStringLiteral("ServiceStatusIssue"));
    auto* row = new QHBoxLayout(issue_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    const QFont caption = textStyleFont(*this, TextStyle::caption);
    // The icon is as wide as the caption font is high; syncIssue subtracts that same height, so
    // the two must change together.
    auto* icon = new SymbolView("exclamationmark.circle", QFontMetricsF(caption).height(), Tint::secondary());
    issueText_ = new QLabel;
    issueText_->setObjectName(QStringLiteral("ServiceStatusIssueText"));
    issueText_->setFont(caption);
    issueText_->setForegroundRole(QPalette::PlaceholderText);
    issueText_->setWordWrap(false); // syncIssue breaks the lines itself, to cut after the third
    // Keeps markup in a message literal, so what is drawn matches the text syncIssue measured.
    issueText_->setTextFormat(Qt::PlainText);
    issueText_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(issueText_, 1);
    return issue_;
}

QWidget* ServiceStatusMenu::makeFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    refresh_ = new QPushButton(QStringLiteral("Refresh"));
    refresh_->setObjectName(QStringLiteral("RefreshServiceStatus"));
    CardActionStyle::install(*refresh_);
    openServices_ = new QPushButton(QStringLiteral("Open Services"));
    openServices_->setObjectName(QStringLiteral("OpenServices"));
    appGlassStyle(*openServices_);
    row->addWidget(refresh_);
    row->addStretch(1);
    row->addWidget(openServices_);

    // The Refresh button's task is its own: hiding the panel does not stop it.
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshServiceStatus(); });
    connect(openServices_, &QPushButton::clicked, this, &ServiceStatusMenu::openServices);
    // Comes last because syncIcons sets an icon on both buttons.
    syncIcons();
    return footer;
}

// Before the first check and outside a scan, neither the bar nor the time is visible. A time from
// an earlier check is hidden during a scan and returns if the scan ends without a new one.
void ServiceStatusMenu::syncHeader() {
    const bool scanning = model_.scanning();
    const std::optional<std::chrono::system_clock::time_point>& time = model_.servicesCheckedAt();
    progress_->setVisible(scanning);
    checked_->setVisible(!scanning && time.has_value());
    checked_->setText(time ? checkedAt(*time) : QString());
}

void ServiceStatusMenu::syncList() {
    list_->sync(model_.services(), model_.scanning());
}

void ServiceStatusMenu::syncIssue() {
    const std::optional<std::string>& issue = model_.serviceStatusIssue();
    issue_->setVisible(issue.has_value());
    const QString text = issue ? QString::fromStdString(*issue) : QString();
    issueText_->setToolTip(text);
    issue_->setToolTip(text);
    // At most three lines at the panel's width; the tooltip holds the whole text.
    const QFontMetrics metrics(issueText_->font());
    // With a caption font 15 high this is 315 - 26 - 6 - 15 = 268.
    const int available = panelWidth - 2 * padding - rowSpacing - QFontMetricsF(issueText_->font()).height();
    QString shown;
    QString rest = text;
    for (int line = 0; line < issueLines && !rest.isEmpty(); ++line) {
        const bool last = line == issueLines - 1;
        int cut = rest.size();
        // Steps back to the previous space until the piece fits: "one two three" is tried whole,
        // then as "one two", then as "one". With no space after the first character, it drops one
        // character at a time, so an overlong word is split.
        while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > available) {
            const int space = rest.lastIndexOf(QLatin1Char(' '), cut - 1);
            cut = space > 0 ? space : cut - 1;
        }
        // The last line elides the whole remainder rather than the piece cut at a word, so it
        // fills the width before the ellipsis.
        if (last && cut < rest.size()) {
            shown += metrics.elidedText(rest, Qt::ElideRight, available);
            rest.clear();
            break;
        }
        shown += rest.left(cut);
        // Trimming removes the space at the break, which would otherwise indent the next line.
        rest = rest.mid(cut).trimmed();
        if (!rest.isEmpty()) {
            shown += QLatin1Char('\n');
        }
    }
    issueText_->setText(shown);
}

// A refresh can be started by hand only while the model has neither an operation nor a scan under
// way.
void ServiceStatusMenu::syncRefresh() {
    refresh_->setEnabled(!model_.operation().has_value() && !model_.scanning());
}

void ServiceStatusMenu::syncIcons() {
    refresh_->setIcon(symbolIcon("arrow.clockwise", *this));
    openServices_->setIcon(symbolIcon("arrow.up.right", *this));
}

// The null test covers a palette change that arrives before makeFooter has created the buttons.
void ServiceStatusMenu::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbols are drawn in the link colour of the scheme the panel is in.
    if (event->type() == QEvent::PaletteChange && refresh_ != nullptr) {
        syncIcons();
    }
}

// Search and section are set first, so the window comes up already on the unfiltered Services
// page. Either action may be empty, and calling an empty std::function would throw.
void ServiceStatusMenu::openServices() {
    model_.setSearch(std::string());
    model_.setSection(Section::services);
    if (actions_.dismiss) {
        actions_.dismiss();
    }
    if (actions_.openWindow) {
        actions_.openWindow(QStringLiteral("workspace"));
    }
}

void ServiceStatusMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ends an earlier task in case a show event comes without a hide before it. A stopped source
    // cannot be used again, so each showing gets a new one.
    endAppearTask();
    appearTask_.emplace();
    model_.refreshServiceStatus(appearTask_->get_token());
}

void ServiceStatusMenu::hideEvent(QHideEvent* event) {
    endAppearTask();
    QWidget::hideEvent(event);
}

// Does nothing when no task is held, so hiding followed by destruction is fine. The stop is
// requested before the reset because afterwards the source is gone.
void ServiceStatusMenu::endAppearTask() {
    if (appearTask_) {
        appearTask_->request_stop();
        appearTask_.reset();
    }
}

} // namespace fenmarl
