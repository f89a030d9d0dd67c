#include "FenmarlWorks/Workspace/Frame/PlaceholderViews.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"

namespace fenmarl {

QWidget* placeholderPage(const QString& title, SymbolName icon) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(19);
    layout->addWidget(new WorkspaceHeading(title, QString(), icon));
    layout->addWidget(new EmptyPanel(icon, title, QStringLiteral("This page is not available yet.")));
    // Takes the spare height, so the heading and panel stay at the top.
    layout->addStretch(1);
    return page;
}

QLineEdit* placeholderSearchField(WorkspaceModel& model) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Search"));
    field->setClearButtonEnabled(true);
    // The model is the context object here and the field is in the two connections below, so no
    // lambda runs after either end is destroyed.
    QObject::connect(field, &QLineEdit::textChanged, &model, [&model](const QString& text) {
        if (QString::fromStdString(model.search()) != text) {
            model.setSearch(text.toStdString());
        }
    });
    QObject::connect(&model, &WorkspaceModel::searchChanged, field, [field, &model] {
        const QString text = QString::fromStdString(model.search());
        // Only a change from elsewhere is written back, so the cursor stays where the user types.
        if (field->text() != text) {
            field->setText(text);
        }
    });
    QObject::connect(&model, &WorkspaceModel::searchFocusRequestChanged, field, [field] {
        field->setFocus(Qt::ShortcutFocusReason);
        // Selecting everything lets the next keystroke replace the old search.
        field->selectAll();
    });
    // Set after connecting, so this does emit textChanged, but the comparison there finds equal
    // texts and writes nothing.
    field->setText(QString::fromStdString(model.search()));
    return field;
}

PlaceholderSheet::PlaceholderSheet(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(new SheetHeading(title, "macwindow"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("CloseSheet"));
    close->setDefault(true);
    // Rejecting emits finished, the signal on which SheetPresenter forgets the sheet and clears
    // its property.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

} // namespace fenmarl
