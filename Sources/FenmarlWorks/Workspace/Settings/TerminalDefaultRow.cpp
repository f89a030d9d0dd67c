/*
 * Shows one tool's saved Terminal version and the result of the last shell check, and offers a
 * menu for changing the choice. The sync method reads everything from the model, updates the two
 * text lines and the button, and rebuilds the menu unless it is open. Choosing a menu item does
 * not change the preference here: it hands the model a review. The row connects to no model
 * signals itself, so its owner must call sync when the model changes.
 */
#include "FenmarlWorks/Workspace/Settings/TerminalDefaultRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsText.hpp"

namespace fenmarl {

namespace {

constexpr qreal hoverRadius = 7;

} // namespace

TerminalDefaultRow::TerminalDefaultRow(WorkspaceModel& model, Component component, QString command, QWidget* parent)
    : QWidget(parent), model_(model), component_(component), command_(std::move(command)) {
    // The command makes the object names distinct for each row, for example TerminalRow-php and
    // TerminalRow-mysql.
    setObjectName(QStringLiteral("TerminalRow-") + command_);
    const QString toolTitle = QString::fromStdString(title(component_));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* name = new QLabel(toolTitle);
    name->setFont(textStyleFont(*this, TextStyle::callout, QFont::DemiBold));
    choice_ = secondaryText(QString(), textStyleFont(*this, TextStyle::callout));
    choice_->setObjectName(QStringLiteral("TerminalChoice"));
    lastCheck_ = secondaryText(QString(), monospacedFont(*this, TextStyle::caption), true);
    lastCheck_->setObjectName(QStringLiteral("TerminalLastCheck"));
    column->addWidget(name);
    column->addWidget(choice_);
    column->addWidget(lastCheck_);
    row->addLayout(column, 1);
    row->addSpacing(2);

    menuButton_ = new QPushButton(QStringLiteral("Choose %1 Version").arg(toolTitle));
    menuButton_->setObjectName(QStringLiteral("ChooseVersion-") + command_);
    menu_ = new QMenu(menuButton_);
    menuButton_->setMenu(menu_);
    installButtonStyle(*menuButton_,
                       new ButtonLookStyle({ButtonBezel::bordered, BorderShape::bezelDefault, std::nullopt,
                                            std::nullopt, HoverOutline::roundedRectangle(hoverRadius)}),
                       HoverOutline::roundedRectangle(hoverRadius));
    menuButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(menuButton_, 0, Qt::AlignVCenter);
    // Built afresh each time it opens too, from what the model holds then.
    connect(menu_, &QMenu::aboutToShow, this, &TerminalDefaultRow::rebuildMenu);
    sync();
}

QString TerminalDefaultRow::choiceLine() const {
    return choice_->text();
}

QString TerminalDefaultRow::lastCheckLine() const {
    // The check is made relative to the row, so the line is reported correctly even while the row
    // or its window is not on screen.
    return lastCheck_->isVisibleTo(this) ? lastCheck_->text() : QString();
}

void TerminalDefaultRow::sync() {
    const std::optional<std::string> saved = model_.terminalOverride(component_);
    QString line = QStringLiteral("Use Terminal PATH");
    // A saved id is looked up among the installed versions. The line shows the formula if it is
    // found and says the version is unavailable if it is not, for instance after that version was
    // removed; the saved choice itself is left alone.
    if (saved) {
        line = QStringLiteral("Saved version unavailable");
        for (const Installation& installation : model_.snapshot().installed) {
            if (installation.id() == *saved) {
                line = QString::fromStdString(installation.formula);
                break;
            }
        }
    }
    choice_->setText(line);

    std::optional<std::string> resolved;
    if (const std::optional<CLIDiagnostic>& diagnostic = model_.cliDiagnostic()) {
        // The lookup uses the exact command name. With no diagnostic, or none for this command,
        // the value stays empty and the line is hidden and cleared.
        const auto found = diagnostic->resolvedCommands().find(command_.toStdString());
        if (found != diagnostic->resolvedCommands().end()) {
            resolved = found->second;
        }
    }
    lastCheck_->setVisible(resolved.has_value());
    lastCheck_->setText(resolved ? QStringLiteral("Last shell check \u00b7 ") + QString::fromStdString(*resolved)
                                 : QString());

    menuButton_->setEnabled(!model_.operation() && !model_.scanning() && !model_.stateIssue() &&
                            !model_.runsAsRoot());
    // Rebuilding deletes the menu's actions, which would pull the items away from under the user
    // while the menu is open. Skipping it then loses nothing, since the next opening rebuilds the
    // menu anyway.
    if (!menu_->isVisible()) {
        rebuildMenu();
    }
}

void TerminalDefaultRow::rebuildMenu() {
    menu_->clear();
    const std::optional<std::string> saved = model_.terminalOverride(component_);
    // The way back to the PATH is offered whenever an override is saved, even if its version is no
    // longer installed and no item below is marked as current.
    if (saved) {
        QAction* own = menu_->addAction(QStringLiteral("Use Terminal PATH"));
        connect(own, &QAction::triggered, this, [this] {
            model_.setReview(Review{Review::UseTerminalPATH{component_}});
        });
        // The joint reset appears only when both tools have a default saved; its review carries no
        // component, which stands for both.
        if (model_.preferences().phpDefault && model_.preferences().mysqlDefault) {
            QAction* both = menu_->addAction(QStringLiteral("Use Terminal PATH for Both"));
            connect(both, &QAction::triggered, this, [this] {
                model_.setReview(Review{Review::UseTerminalPATH{std::nullopt}});
            });
        }
        menu_->addSeparator();
    }
    const std::vector<Installation> choices = model_.terminalChoices(component_);
    for (const Installation& installation : choices) {
        QAction* item = menu_->addAction(QString::fromStdString(installation.formula + " \u00b7 " + installation.version));
        if (saved && installation.id() == *saved) {
            item->setIcon(symbolIcon("checkmark", primaryStyle(*this), *this));
            item->setEnabled(false);
        }
        // The installation is captured by value because the list it comes from is local and is
        // gone by the time an item is triggered.
        connect(item, &QAction::triggered, this, [this, installation] {
            model_.setReview(Review{Review::TerminalChoice{installation}});
        });
    }
    // A disabled line explains why there is nothing to choose.
    if (choices.empty()) {
        menu_->addAction(QStringLiteral("No native Homebrew versions installed"))->setEnabled(false);
    }
}

} // namespace fenmarl
