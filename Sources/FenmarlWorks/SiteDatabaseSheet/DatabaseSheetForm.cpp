// The database sheet's builders: the field grid, the credentials, the missing-package notice and
// the action row.

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetTexts.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/SiteDatabaseSheet.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ButtonRole.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"
#include "FenmarlWorks/Widgets/ProductMark.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {
namespace {

// Side of the engine icons in logical pixels; symbolIcon draws them with twice as many device
// pixels.
constexpr int menuIconSize = 14;

// The parent owns the returned field. No accessible name is set here, so a caller that wants one
// adds it afterwards.
QLineEdit* field(const char* objectName, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    dimPlaceholderWhenDisabled(*edit);
    return edit;
}

QLineEdit* secureField(const char* objectName, const QString& placeholder, QWidget* parent) {
    QLineEdit* edit = field(objectName, placeholder, parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The grid has no parent yet, so the caller must hand it to a widget or another layout, which then
// owns it. Column 1 takes all the spare width, which leaves the label column at the width its
// labels or its minimum ask for.
QGridLayout* fieldGrid(int rowSpacing) {
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(rowSpacing);
    grid->setColumnStretch(1, 1);
    return grid;
}

// A grid's row label, on one line: every grid of the sheet gives its labels the same column width.
QLabel* rowLabel(const QString& text, QWidget* parent) {
    QLabel* label = sheetLabel(text, TextStyle::body, false, parent);
    label->setWordWrap(false);
    return label;
}

// Returns the widest of three label texts in the body font: widths of 120, 150 and 130 give 150.
// The grids use it as a minimum for column 0, so a row label longer than these would widen its own
// grid only and break the alignment with the others. Such a label has to be added to this list.
int labelColumnWidth(const QWidget& widget) {
    int width = 0;
    for (const QString& text : {QStringLiteral("Host, port, or socket"), QStringLiteral("Administrator password"),
                                QStringLiteral("Database username")}) {
        width = std::max(width, naturalWidth(textStyleFont(widget, TextStyle::body), text));
    }
    return width;
}

QLabel* headline(const QString& text, QWidget* parent) {
    QLabel* label = sheetLabel(text, TextStyle::body, false, parent);
    label->setFont(textStyleFont(*label, TextStyle::body, QFont::DemiBold));
    return label;
}

// Draws into a 28 by 28 pixel image with a ratio of 2, so the painter works in 14 by 14 logical
// units and the symbol stays sharp on dense screens. The ratio must be set before the painter is
// opened. The colour is fixed in the image, so a change of scheme needs a new icon.
QIcon symbolIcon(SymbolName symbol, const QColor& color) {
    QPixmap pixmap(menuIconSize * 2, menuIconSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, menuIconSize, menuIconSize), symbol, menuIconSize, color);
    return QIcon(pixmap);
}

// The menu artwork of the engine's mark in the scheme of `widget`, drawn in its text colour, else the
// cylinder symbol.
QIcon engineIcon(DatabaseEngine engine, const QWidget& widget) {
    const QColor ink = widget.palette().color(QPalette::Text);
    const std::shared_ptr<const BrandArtwork> artwork = viewEnvironment(widget).brandArtwork;
    // The engine's raw value doubles as the key of its mark. An engine without a matching mark, an
    // environment without artwork, or a mark without a menu image all end at the cylinder.
    const std::optional<ProductMark> mark = productMarkFromRawValue(rawValue(engine));
    if (artwork && mark) {
        const bool dark = colorScheme(widget) == ColorScheme::dark;
        if (std::optional<MenuArtwork> image = ProductIcon::menuArtwork(*artwork, *mark, dark)) {
            return image->icon(ink);
        }
    }
    return symbolIcon("cylinder", ink);
}

} // namespace

// Builds rows 0 to 4 of the upper grid: engine, action, name, endpoint and username. It creates
// engine_, which applyScheme needs, so it has to run before that. The action, name and username
// rows are also kept as pairs of label and field, so that both halves of a row can be handled
// together.
void SiteDatabaseSheet::buildFields() {
    fields_ = new QWidget(this);
    fields_->setObjectName("DatabaseFields");
    grid_ = fieldGrid(10);
    grid_->setColumnMinimumWidth(0, labelColumnWidth(*this));
    fields_->setLayout(grid_);

    engine_ = new QComboBox(fields_);
    engine_->setObjectName("DatabaseEngine");
    engine_->setAccessibleName(QStringLiteral("Database engine"));
    for (const DatabaseEngine engine : allDatabaseEngines()) {
        // The visible title is only for reading; the raw value stored as item data identifies the
        // engine. The items must stay in the order of allDatabaseEngines, because applyScheme
        // assigns icons by index.
        engine_->addItem(QString::fromStdString(title(engine)), QString::fromStdString(rawValue(engine)));
    }
    hoverFeedback(*engine_, 7);
    grid_->addWidget(rowLabel(QStringLiteral("Database engine"), fields_), 0, 0);
    // Left alignment keeps the box at its own width; without it the box would fill the stretched
    // column.
    grid_->addWidget(engine_, 0, 1, Qt::AlignLeft);

    mode_ = new DatabaseActionPicker(fields_);
    QLabel* modeLabel = rowLabel(QStringLiteral("Action"), fields_);
    grid_->addWidget(modeLabel, 1, 0);
    grid_->addWidget(mode_, 1, 1, Qt::AlignLeft);
    modeRow_ = {modeLabel, mode_};

    name_ = field("DatabaseName", QStringLiteral("Database name"), fields_);
    name_->setAccessibleName(QStringLiteral("Database name"));
    QLabel* nameLabel = rowLabel(QStringLiteral("Database name"), fields_);
    grid_->addWidget(nameLabel, 2, 0);
    grid_->addWidget(name_, 2, 1);
    nameRow_ = {nameLabel, name_};

    // Placeholder and label start empty, and the label is kept as a member so that its wording can
    // be changed later.
    endpoint_ = field("DatabaseEndpoint", {}, fields_);
    endpointLabel_ = rowLabel({}, fields_);
    grid_->addWidget(endpointLabel_, 3, 0);
    grid_->addWidget(endpoint_, 3, 1);

    // Optional because canSubmit asks for a username only when a database is being created. That
    // case has its own field, newUsername_, among the credentials.
    linkUsername_ = field("DatabaseUsername", QStringLiteral("Optional"), fields_);
    linkUsername_->setAccessibleName(QStringLiteral("Database username"));
    QLabel* usernameLabel = rowLabel(QStringLiteral("Database username"), fields_);
    grid_->addWidget(usernameLabel, 4, 0);
    grid_->addWidget(linkUsername_, 4, 1);
    usernameRow_ = {usernameLabel, linkUsername_};
}

// Read from the sheet itself: on a change of scheme the sheet hears of it before its children take
// the new palette, so the picker and the link would still answer with the old scheme.
void SiteDatabaseSheet::applyScheme() {
    // Needs engine_ and removeLink_, so buildFields and buildActions must both have run. Each
    // index is used for the list and the box alike, which holds only while the box has one item
    // per engine in list order.
    const std::vector<DatabaseEngine> engines = allDatabaseEngines();
    for (std::size_t index = 0; index < engines.size(); ++index) {
        engine_->setItemIcon(int(index), engineIcon(engines[index], *this));
    }
    // Starts from the link's current palette so that only the text colour changes. Without a
    // colour group, setColor covers the active, inactive and disabled states together.
    QPalette palette = removeLink_->palette();
    palette.setColor(QPalette::ButtonText, AppColors::danger().resolve(*this));
    removeLink_->setPalette(palette);
}

// Builds the part used for creating a database: the administrator login that does the work, then
// the login made for the site. The three captions start empty and are kept as members for later
// wording.
void SiteDatabaseSheet::buildCredentials() {
    credentials_ = new QWidget(this);
    credentials_->setObjectName("Credentials");
    auto* column = new QVBoxLayout(credentials_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* divider = new QFrame(credentials_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);
    column->addWidget(headline(QStringLiteral("Administrator login"), credentials_));
    administratorCaption_ = sheetLabel({}, TextStyle::caption, true, credentials_);
    administratorCaption_->setObjectName("AdministratorCaption");
    column->addWidget(administratorCaption_);

    QGridLayout* administrator = fieldGrid(8);
    administrator_ = field("AdministratorUser", {}, credentials_);
    administrator_->setAccessibleName(QStringLiteral("Administrator user"));
    // May stay empty: canSubmit requires the administrator's name but does not look at this
    // password. The new site password below is required.
    administratorPassword_ =
        secureField("AdministratorPassword", QStringLiteral("If required by the server"), credentials_);
    administratorPassword_->setAccessibleName(QStringLiteral("Administrator password"));
    administrator->addWidget(rowLabel(QStringLiteral("Administrator user"), credentials_), 0, 0);
    administrator->addWidget(administrator_, 0, 1);
    administrator->addWidget(rowLabel(QStringLiteral("Administrator password"), credentials_), 1, 0);
    administrator->addWidget(administratorPassword_, 1, 1);
    column->addLayout(administrator);

    column->addWidget(headline(QStringLiteral("New site login"), credentials_));
    QGridLayout* login = fieldGrid(8);
    newUsername_ = field("NewUsername", QStringLiteral("New username"), credentials_);
    newUsername_->setAccessibleName(QStringLiteral("New username"));
    password_ = secureField("NewPassword", QStringLiteral("New password"), credentials_);
    password_->setAccessibleName(QStringLiteral("New password"));
    login->addWidget(rowLabel(QStringLiteral("New username"), credentials_), 0, 0);
    login->addWidget(newUsername_, 0, 1);
    login->addWidget(rowLabel(QStringLiteral("New password"), credentials_), 1, 0);
    login->addWidget(password_, 1, 1);
    // The credential grids share the field grid's label column, so every field lines up.
    administrator->setColumnMinimumWidth(0, labelColumnWidth(*this));
    login->setColumnMinimumWidth(0, labelColumnWidth(*this));
    column->addLayout(login);

    newLoginCaption_ = sheetLabel({}, TextStyle::caption, true, credentials_);
    newLoginCaption_->setObjectName("NewLoginCaption");
    column->addWidget(newLoginCaption_);
    serverCaption_ = sheetLabel({}, TextStyle::caption, true, credentials_);
    serverCaption_->setObjectName("ServerCaption");
    column->addWidget(serverCaption_);
}

// Builds the notice from the inside out: the row is filled in a content widget without a parent,
// panel() wraps that, and the resulting panel is attached to the sheet. Text and button caption
// start empty.
void SiteDatabaseSheet::buildMissingPackage() {
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(9);
    row->addWidget(new SymbolView("shippingbox", 14, Tint::secondary(), content), 0, Qt::AlignVCenter);
    missingPackageText_ = sheetLabel({}, TextStyle::callout, false, content);
    missingPackageText_->setObjectName("MissingPackageText");
    missingPackageText_->setWordWrap(true);
    row->addWidget(missingPackageText_, 1);
    install_ = new QPushButton(content);
    install_->setObjectName("InstallPackage");
    // Push buttons in a dialog are auto-default unless told otherwise, so Return in a text field
    // could press this one.
    install_->setAutoDefault(false);
    install_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    CardActionStyle::install(*install_);
    connect(install_, &QPushButton::clicked, this, &SiteDatabaseSheet::askForPrerequisite);
    row->addWidget(install_, 0, Qt::AlignVCenter);
    missingPackage_ = panel(content);
    // Makes the sheet the owner, so the panel is destroyed with it.
    missingPackage_->setParent(this);
    missingPackage_->setObjectName("MissingPackage");
}

// Creates the three buttons and wires them, but does not place them in a layout. It must run
// before applyScheme, which recolours removeLink_.
void SiteDatabaseSheet::buildActions() {
    removeLink_ = new QPushButton(QStringLiteral("Remove Link"), this);
    removeLink_->setObjectName("RemoveLink");
    // Keeps Return in a field from removing the link.
    removeLink_->setAutoDefault(false);
    removeLink_->setToolTip(QStringLiteral("Clear the database details from this site"));
    setButtonRole(*removeLink_, ButtonRole::destructive);
    hoverFeedback(*removeLink_, 7);
    connect(removeLink_, &QPushButton::clicked, this, &SiteDatabaseSheet::removeLink);

    cancel_ = closingButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName("Cancel");
    // Closes the dialog through reject, without passing through submit.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // This first caption fits the picker's starting choice, "Link Existing".
    primary_ = primaryButton(QStringLiteral("Save Link"), this);
    primary_->setObjectName("PrimaryAction");
    connect(primary_, &QPushButton::clicked, this, &SiteDatabaseSheet::submit);
}

} // namespace fenmarl
