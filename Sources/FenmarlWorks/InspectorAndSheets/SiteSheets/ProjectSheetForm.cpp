// The add-site sheet's form, explanation and requirements panel, and how they follow the model.

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SiteInput.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/CheckBoxStyle.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

namespace fenmarl {
namespace {

using Entries = std::vector<std::pair<std::string, QString>>;

// Pairs each id, stored as item data, with the label the user reads: formula "nginx" and version
// "1.2.3" become "nginx · 1.2.3". Order is kept, and it matters because syncPicker() falls back to
// the first entry.
Entries entriesOf(const std::vector<Installation>& installations) {
    Entries entries;
    for (const Installation& installation : installations) {
        entries.emplace_back(installation.id(),
                             QString::fromStdString(installation.formula + " · " + installation.version));
    }
    return entries;
}

// Refills the picker when its entries changed; the chosen id stays when it is still offered, else the
// first entry is chosen (none for an empty list).
void syncPicker(QComboBox& picker, const Entries& entries) {
    // Reads the current items back in the same shape as the wanted entries, so one comparison
    // covers ids, labels and order. sync() runs often, and an unchanged picker is left untouched.
    Entries shown;
    for (int index = 0; index < picker.count(); ++index) {
        shown.emplace_back(picker.itemData(index).toString().toStdString(), picker.itemText(index));
    }
    if (shown == entries) {
        return;
    }
    // Has to be read before clear(), which drops the item data along with the items.
    const QString chosen = picker.currentData().toString();
    // Clearing and refilling move the current index, and each move would run syncButtons() on a
    // half-filled picker. The blocker lasts to the end of the function, so the final choice is
    // silent too and the caller must refresh the buttons itself.
    const QSignalBlocker blocker(picker);
    picker.clear();
    for (const auto& [id, text] : entries) {
        picker.addItem(text, QString::fromStdString(id));
    }
    // With "b" chosen, a new list of "b", "c" finds it at 0 and keeps it; a list of "c", "d" gives
    // -1 and selects "c". An empty list ends at -1, which leaves no current data.
    const int kept = picker.findData(chosen);
    picker.setCurrentIndex(kept >= 0 ? kept : (entries.empty() ? -1 : 0));
}

// Without a starter the text is empty and syncModeRows() hides its label. A starter with a
// Composer package names that package; any other is described as a WordPress download, so a new
// starter of another kind needs its own branch here.
QString modeText(std::optional<SiteStarter> starter) {
    if (!starter) {
        return {};
    }
    if (const std::optional<std::string> package = composerPackage(*starter)) {
        return QObject::tr("Composer downloads %1 using the selected PHP. Nginx serves the project’s public folder.")
            .arg(QString::fromStdString(*package));
    }
    return QObject::tr("Downloads WordPress from %1. Finish setup in your browser with an existing MySQL or MariaDB "
                       "database.")
        .arg(QString::fromStdString(WordPressHosts{}.release));
}

QPushButton* installButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Keeps Return in a text field of the dialog from triggering an install button.
    button->setAutoDefault(false);
    CardActionStyle::install(*button);
    return button;
}

} // namespace

// Creates the fields for both modes at once; syncModeRows() later shows the ones that apply. The
// pickers stay empty here and are filled by the first sync(). seams_ must already be set, and the
// caller adds form_ and explanation_ to its layout.
void ProjectSheet::buildForm(QWidget* parent) {
    form_ = new QWidget(parent);
    form_->setObjectName("SiteForm");
    grid_ = new QGridLayout(form_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(9);
    grid_->setColumnStretch(1, 1);
    // Rows that belong to one mode are recorded in the given list, label and control both, so that
    // neither stays behind when the mode changes. A null list marks a row shared by both modes.
    const auto addRow = [this](const QString& label, QWidget* control, std::vector<QWidget*>* rows) {
        // An empty QGridLayout already reports one row, so the first entry lands in row 1 and each
        // later call appends below the last.
        const int row = grid_->rowCount();
        auto* title = new QLabel(label, form_);
        title->setBuddy(control);
        grid_->addWidget(title, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid_->addWidget(control, row, 1);
        if (rows != nullptr) {
            rows->push_back(title);
            rows->push_back(control);
        }
    };
    const auto lineEdit = [this](const char* name, const QString& placeholder) {
        auto* edit = new QLineEdit(form_);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        dimPlaceholderWhenDisabled(*edit);
        return edit;
    };

    name_ = lineEdit("Name", tr("Project name"));
    addRow(tr("Name"), name_, nullptr);
    // The three folder pickers share this start, looked up once while the form is built.
    const QString start = siteFoldersStart(seams_.home);
    directory_ = new FolderPicker(tr("Project Folder"), seams_.chooseFolder, start, form_);
    directory_->setObjectName("ProjectFolder");
    addRow(tr("Project folder"), directory_, &existingRows_);
    root_ = new FolderPicker(tr("Document Root"), seams_.chooseFolder, start, form_);
    root_->setObjectName("DocumentRoot");
    addRow(tr("Document root"), root_, &existingRows_);
    // Only a chosen project folder fills an empty document root; typing never does.
    connect(directory_, &FolderPicker::folderChosen, this, [this](const QString& path) {
        // A document root that is already filled is kept, so choosing a second project folder does
        // not move it. setPath() does not emit folderChosen, so the fill sets off nothing further
        // on root_.
        if (root_->path().isEmpty()) {
            root_->setPath(path);
        }
    });
    parent_ = new FolderPicker(tr("Parent Folder"), seams_.chooseFolder, start, form_);
    parent_->setObjectName("ParentFolder");
    addRow(tr("Parent folder"), parent_, &starterRows_);
    folder_ = lineEdit("NewFolderName", tr("example"));
    addRow(tr("New folder name"), folder_, &starterRows_);
    hostname_ = lineEdit("Hostname", tr("example.test"));
    addRow(tr("Hostname"), hostname_, nullptr);
    // Keeps the hint equal to the folder assembleProject() uses when the name is left blank.
    // "example" is only a hint: it appears when the hostname yields no suggestion and is not used
    // as a folder name.
    connect(hostname_, &QLineEdit::textChanged, this, [this](const QString& hostname) {
        const QString suggested = suggestedFolder(hostname);
        folder_->setPlaceholderText(suggested.isEmpty() ? tr("example") : suggested);
    });
    aliases_ = lineEdit("Aliases", tr("Optional .test aliases, comma separated"));
    addRow(tr("Aliases"), aliases_, nullptr);

    auto* portColumn = new QWidget(form_);
    auto* portLayout = new QVBoxLayout(portColumn);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->setSpacing(6);
    // Starts from the built-in default; the constructor replaces it with the stored preference
    // once the form exists.
    port_ = new HTTPPortField(QString::number(LocalHTTPPort::siteDefault), LocalHTTPPort::siteDefault,
                              tr("Site loopback port"), portColumn);
    port_->setObjectName("LoopbackPort");
    portLayout->addWidget(port_, 0, Qt::AlignLeft);
    makePortDefault_ = new QCheckBox(tr("Use as default for new sites"), portColumn);
    makePortDefault_->setObjectName("MakePortDefault");
    CheckBoxStyle::install(*makePortDefault_);
    hoverFeedback(*makePortDefault_, 7);
    portLayout->addWidget(makePortDefault_, 0, Qt::AlignLeft);
    // The field and its checkbox form a single grid row, so the label names the pair and both stay
    // visible in either mode.
    addRow(tr("Loopback port"), portColumn, nullptr);

    nginx_ = new QComboBox(form_);
    nginx_->setObjectName("NginxPicker");
    nginx_->setAccessibleName(tr("Nginx"));
    hoverFeedback(*nginx_, 7);
    addRow(tr("Nginx"), nginx_, nullptr);
    php_ = new QComboBox(form_);
    php_->setObjectName("PHPPicker");
    php_->setAccessibleName(tr("PHP runtime"));
    hoverFeedback(*php_, 7);
    addRow(tr("PHP runtime"), php_, nullptr);
    // These line edits are created inside FolderPicker, so the lineEdit helper above did not give
    // them the dimmed placeholder.
    for (FolderPicker* picker : {directory_, root_, parent_}) {
        dimPlaceholderWhenDisabled(*picker->field());
    }
    dimPlaceholderWhenDisabled(*port_->textField());
    for (QComboBox* picker : {nginx_, php_}) {
        // A user's choice affects only whether the primary button is enabled, so the full sync()
        // is not needed.
        connect(picker, &QComboBox::currentIndexChanged, this, &ProjectSheet::syncButtons);
    }

    // Parented beside form_ rather than inside it, so disabling the form while the model is busy
    // does not grey out this text.
    explanation_ = new QWidget(parent);
    explanation_->setObjectName("Explanation");
    auto* lines = new QVBoxLayout(explanation_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(5);
    modeText_ = sheetLabel({}, TextStyle::caption, true, explanation_);
    modeText_->setObjectName("ModeText");
    lines->addWidget(modeText_);
    lines->addWidget(sheetLabel(tr("Next, review and apply the site’s Nginx configuration."), TextStyle::caption, true,
                                explanation_));
}

void ProjectSheet::buildRequirements(QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(9);
    auto* title = sheetLabel(tr("Site Requirements"), TextStyle::callout, false, content);
    title->setFont(textStyleFont(*title, TextStyle::callout, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(sheetLabel(tr("Sites need a native Homebrew Nginx configuration and a usable PHP-FPM listener."),
                                 TextStyle::caption, true, content));
    // The buttons sit in a widget of their own so that the row can be hidden or disabled as one.
    installRow_ = new QWidget(content);
    auto* row = new QHBoxLayout(installRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    installNginx_ = installButton(tr("Install Nginx…"), "InstallNginx", installRow_);
    // Only opens the install sheet. This panel changes when the model's signals next run sync().
    connect(installNginx_, &QPushButton::clicked, this, [this] { askForPrerequisite(Component::nginx); });
    installPHP_ = installButton(tr("Install PHP…"), "InstallPHP", installRow_);
    connect(installPHP_, &QPushButton::clicked, this, [this] { askForPrerequisite(Component::php); });
    row->addWidget(installNginx_, 0, Qt::AlignVCenter);
    row->addWidget(installPHP_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(installRow_);
    requirementsNote_ =
        sheetLabel(tr("Check the installed service’s configuration in Services, then refresh discovery."),
                   TextStyle::caption, true, content);
    requirementsNote_->setObjectName("RequirementsNote");
    column->addWidget(requirementsNote_);
    requirements_ = panel(content);
    // Makes the panel a child of the sheet, which then owns it; the content was created without a
    // parent.
    requirements_->setParent(parent);
    requirements_->setObjectName("SiteRequirements");
}

void ProjectSheet::syncInstallationChoices() {
    syncPicker(*nginx_, entriesOf(model_.eligibleNginx()));
    syncPicker(*php_, entriesOf(model_.eligiblePHP()));
}

void ProjectSheet::syncModeRows() {
    // Only visibility changes, so text typed in one mode is still there after switching away and
    // back. assembleProject() replaces the hidden folder values when a starter is chosen.
    for (QWidget* widget : existingRows_) {
        widget->setVisible(!starter_);
    }
    for (QWidget* widget : starterRows_) {
        widget->setVisible(starter_.has_value());
    }
    modeText_->setText(modeText(starter_));
    modeText_->setVisible(starter_.has_value());
}

void ProjectSheet::syncRequirements() {
    // Asks for usable installations, not installed packages: a package may be present and still
    // offer nothing eligible. The difference decides between an install button and the note.
    const bool nginxMissing = model_.eligibleNginx().empty();
    const bool phpMissing = model_.eligiblePHP().empty();
    const bool ready = !nginxMissing && !phpMissing;
    // One missing side is enough to swap the form and its explanation for the requirements panel.
    form_->setVisible(ready);
    explanation_->setVisible(ready);
    requirements_->setVisible(!ready);
    const bool nativeNginx = model_.hasNativePackage(Component::nginx);
    const bool nativePHP = model_.hasNativePackage(Component::php);
    // With no eligible Nginx and no native package, Install Nginx appears. If the package is there
    // but not eligible, the button is hidden and the note points to its configuration instead. PHP
    // is judged separately, so a button for one and the note for the other can show together.
    installNginx_->setVisible(nginxMissing && !nativeNginx);
    installPHP_->setVisible(phpMissing && !nativePHP);
    // isVisible() would be false for both buttons while the row or the sheet is hidden, and the
    // row could then never come back. isVisibleTo() asks whether a button would show if the row
    // did.
    installRow_->setVisible(installNginx_->isVisibleTo(installRow_) || installPHP_->isVisibleTo(installRow_));
    installRow_->setEnabled(!modelBusy(model_));
    requirementsNote_->setVisible((nginxMissing && nativeNginx) || (phpMissing && nativePHP));
}

} // namespace fenmarl
