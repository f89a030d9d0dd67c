/*
 * Shows the Homebrew installations and discovery notices of the model's snapshot. The work is in
 * sync: it deletes panels whose key has gone, makes or reuses one for each installation left, puts
 * them in snapshot order and then fits the notices. Nothing here listens to the model, so after
 * the first sync in the constructor the owner has to call it again for a new snapshot. The model
 * is held by reference and has to outlive the block.
 */
#include "FenmarlWorks/Workspace/Settings/HomebrewBlock.hpp"

#include <algorithm>
#include <set>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsText.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {

namespace {

constexpr int blockSpacing = 15;
constexpr int padding = 12;

// Decides both the kind label and the pill; an architecture other than "arm64" gets the Intel
// texts.
bool native(const Brew& brew) {
    return brew.architecture == "arm64";
}

} // namespace

HomebrewBlock::HomebrewBlock(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("HomebrewBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(blockSpacing);
    auto* rows = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(blockSpacing);
    column->addWidget(rows);

    auto* setup = new QPushButton(QStringLiteral("Homebrew setup"));
    setup->setObjectName(QStringLiteral("HomebrewSetup"));
    appGlassStyle(*setup);
    connect(setup, &QPushButton::clicked, this, [this] { model_.openAddress(setupAddress); });
    unavailable_ = new EmptyPanel("shippingbox", QStringLiteral("Homebrew unavailable"),
                                  QStringLiteral("Install Homebrew to manage packages and services."), setup);
    unavailable_->setObjectName(QStringLiteral("HomebrewUnavailable"));
    column->addWidget(unavailable_);

    auto* notices = new QWidget;
    noticesLayout_ = new QVBoxLayout(notices);
    noticesLayout_->setContentsMargins(0, 0, 0, 0);
    noticesLayout_->setSpacing(blockSpacing);
    column->addWidget(notices);
    // Comes last because it uses both layouts and the unavailable panel made above.
    sync();
}

std::vector<QWidget*> HomebrewBlock::rows() const {
    std::vector<QWidget*> rows;
    for (const std::string& prefix : order_) {
        rows.push_back(rowsByPrefix_.at(prefix));
    }
    return rows;
}

void HomebrewBlock::sync() {
    const Snapshot& snapshot = model_.snapshot();
    std::set<std::string> present;
    for (const Brew& brew : snapshot.brews) {
        // An arm64 installation in /opt/homebrew has the key "/opt/homebrew|arm64". The loop that
        // places the panels builds the same string; if the two differed, each sync would delete
        // its panels and make them again.
        present.insert(brew.prefix + "|" + brew.architecture);
    }
    // A panel and its map entry go together, so the map keeps no pointer to a deleted widget;
    // erase returns the next entry to look at.
    for (auto it = rowsByPrefix_.begin(); it != rowsByPrefix_.end();) {
        if (present.count(it->first) == 0) {
            rowsLayout_->removeWidget(it->second);
            delete it->second;
            it = rowsByPrefix_.erase(it);
        } else {
            ++it;
        }
    }
    order_.clear();
    int position = 0;
    for (const Brew& brew : snapshot.brews) {
        // The prefix is the installation's identity; its architecture decides the row's texts.
        const std::string key = brew.prefix + "|" + brew.architecture;
        // A repeated prefix and architecture is skipped without taking a position, since one
        // widget cannot stand at two places in the layout.
        if (std::find(order_.begin(), order_.end(), key) != order_.end()) {
            continue;
        }
        auto found = rowsByPrefix_.find(key);
        QWidget* row = found != rowsByPrefix_.end() ? found->second : rowsByPrefix_.emplace(key, makeRow(brew)).first->second;
        // A new panel gives -1 here and is inserted by the same branch. The places before this
        // position are already settled, so a panel out of order is only ever moved up.
        if (rowsLayout_->indexOf(row) != position) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(position, row);
        }
        row->setVisible(true);
        order_.push_back(key);
        ++position;
    }
    unavailable_->setVisible(snapshot.brews.empty());
    // An empty column would still add its spacing to the block.
    rowsLayout_->parentWidget()->setVisible(!order_.empty());

    // Notices are identified by their position: the row at each place takes the text now there.
    while (notices_.size() > snapshot.issues.size()) {
        // Deleting a widget also takes it out of its layout, so only the list needs the pop. Going
        // from 3 notices to 1 issue drops the last two, and the loop below gives the first its new
        // text.
        delete notices_.back();
        notices_.pop_back();
    }
    for (std::size_t index = 0; index < snapshot.issues.size(); ++index) {
        const QString text = QString::fromStdString(snapshot.issues[index]);
        if (index < notices_.size()) {
            notices_[index]->setMessage(text);
        } else {
            NoticeRow* row = notice(text, "exclamationmark.circle", AppColors::warning());
            noticesLayout_->addWidget(row);
            row->setVisible(true);
            notices_.push_back(row);
        }
    }
    noticesLayout_->parentWidget()->setVisible(!notices_.empty());
}

// The texts are set once and not updated later: the key holds both fields they come from, so a
// changed prefix or architecture leads to a new panel.
QWidget* HomebrewBlock::makeRow(const Brew& brew) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(10);
    row->addWidget(new WorkspaceMark("shippingbox", 30));
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* kind = new QLabel(native(brew) ? QStringLiteral("Native Homebrew") : QStringLiteral("Intel / Rosetta Homebrew"));
    kind->setObjectName(QStringLiteral("HomebrewKind"));
    kind->setFont(textStyleFont(*content, TextStyle::callout, QFont::DemiBold));
    QLabel* prefix = secondaryText(QString::fromStdString(brew.prefix), monospacedFont(*content, TextStyle::caption), true);
    prefix->setObjectName(QStringLiteral("HomebrewPrefix"));
    column->addWidget(kind);
    column->addWidget(prefix);
    row->addLayout(column);
    // Takes up the spare width, which keeps the pill at the trailing edge.
    row->addStretch(1);
    auto* pill = new StatusPill(native(brew) ? QString::fromStdString(architectureOnThisPlatform(brew.architecture))
                                             : QStringLiteral("x86_64 \u00b7 Inventory"),
                                Tint::secondary(), std::nullopt);
    pill->setObjectName(QStringLiteral("HomebrewPill"));
    row->addWidget(pill);
    Panel* card = panel(content);
    card->setObjectName(QStringLiteral("HomebrewRow"));
    return card;
}

} // namespace fenmarl
