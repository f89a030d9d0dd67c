/*
 * Shows one file path in a panel with a copy button and a menu of actions. The label keeps the
 * full path and derives its one or two display lines from it whenever its width changes, so
 * shortening never reaches the stored path. Copying, revealing and opening use the row's own full
 * copy. Whether the file can be revealed is checked at construction and again each time the menu
 * is about to show.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "FenmarlWorks/InspectorAndSheets/Inspector/SymbolButton.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

// The path on two lines at most, broken anywhere (a path has no spaces to wrap at); a path longer
// than two lines keeps its start and its end, which names the file, around an ellipsis.
class PathText : public QLabel {
public:
    explicit PathText(const QString& path, QWidget* parent) : QLabel(parent), path_(path) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFont caption = textStyleFont(*this, TextStyle::caption);
        // A QFont holds its size in pixels or in points, and pixelSize is -1 when points were
        // used, so the caption's size is copied in the unit it has.
        if (caption.pixelSize() > 0) {
            font.setPixelSize(caption.pixelSize());
        } else {
            font.setPointSizeF(caption.pointSizeF());
        }
        setFont(font);
        setToolTip(path);
        setAccessibleName(path);
        // Without this, QLabel could take a path that looks like markup for rich text.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Ignoring the width hint lets the layout make the label narrower than its path, so a long
        // path does not widen the column.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(path);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(path_), lines() * metrics.lineSpacing()};
    }
    QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).lineSpacing()}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures the full path, not the text now shown, so the answer does not depend on the current
    // line break. A path 300 wide needs two lines at width 200 and one at width 300.
    int heightForWidth(int width) const override {
        const QFontMetrics metrics(font());
        return (metrics.horizontalAdvance(path_) > width ? 2 : 1) * metrics.lineSpacing();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Fitted from the full path each time, so a label made wider again regains the characters
        // it had dropped.
        setText(fitted(width()));
    }

private:
    int lines() const { return text().contains(QLatin1Char('\n')) ? 2 : 1; }

    // Whole characters of `text` from its start that fit in `width`.
    static int headLength(const QFontMetrics& metrics, const QString& text, int width) {
        int length = 0;
        while (length < text.size() && metrics.horizontalAdvance(text.left(length + 1)) <= width) {
            ++length;
        }
        // At least one character is taken even if none fits, so the first line is not left empty.
        return std::max(length, 1);
    }

    QString fitted(int width) const {
        const QFontMetrics metrics(font());
        if (width <= 0 || metrics.horizontalAdvance(path_) <= width) {
            return path_;
        }
        // With room for 10 equally wide characters, a path of 16 splits into 10 and 6. One of 25
        // leaves 15, too many for the second line, so that line becomes the ellipsis and the last
        // 9 characters, and the 6 between are dropped.
        const int head = headLength(metrics, path_, width);
        const QString rest = path_.mid(head);
        if (metrics.horizontalAdvance(rest) <= width) {
            return path_.left(head) + QLatin1Char('\n') + rest;
        }
        const QString ellipsis = QStringLiteral("…");
        // The tail grows from the end of the path and stays 0 when the ellipsis alone fills the
        // width.
        int tail = 0;
        while (tail < rest.size() && metrics.horizontalAdvance(ellipsis + rest.right(tail + 1)) <= width) {
            ++tail;
        }
        return path_.left(head) + QLatin1Char('\n') + ellipsis + rest.right(tail);
    }

    QString path_;
};

} // namespace

PathRow::PathRow(std::string path, WorkspaceModel& model, bool allowOpen, QWidget* parent)
    : Panel(parent), path_(std::move(path)), model_(model) {
    setObjectName(QStringLiteral("PathRow"));
    // Reads the member, because the path parameter has already been moved from.
    const QString shown = QString::fromStdString(path_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(5);
    text_ = new PathText(shown, this);
    text_->setObjectName(QStringLiteral("PathText"));
    row->addWidget(text_, 1);

    copy_ = new SymbolButton("document.on.document", QStringLiteral("Copy path"), this);
    copy_->setObjectName(QStringLiteral("CopyPath"));
    copy_->setToolTip(QStringLiteral("Copy path"));
    connect(copy_, &QToolButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromStdString(path_));
    });
    row->addWidget(copy_, 0, Qt::AlignVCenter);

    auto* actions = new SymbolButton("ellipsis.circle", QStringLiteral("Path actions"), this);
    actions->setObjectName(QStringLiteral("PathActions"));
    actions->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(actions);
    reveal_ = menu_->addAction(QStringLiteral("Reveal in Finder"));
    reveal_->setObjectName(QStringLiteral("RevealInFinder"));
    connect(reveal_, &QAction::triggered, this, [this] { model_.revealPath(path_); });
    if (allowOpen) {
        open_ = menu_->addAction(QStringLiteral("Open Configuration"));
        open_->setObjectName(QStringLiteral("OpenConfiguration"));
        connect(open_, &QAction::triggered, this, [this] { model_.openPath(path_); });
    }
    // The file may appear or vanish while the row is on display, so the check is repeated just
    // before the menu opens.
    connect(menu_, &QMenu::aboutToShow, this, &PathRow::refreshReveal);
    actions->setMenu(menu_);
    row->addWidget(actions, 0, Qt::AlignVCenter);
    refreshReveal();
}

void PathRow::refreshReveal() {
    // QFileInfo::exists follows symbolic links, so a link whose target is gone disables the
    // action.
    reveal_->setEnabled(QFileInfo::exists(QString::fromStdString(path_)));
}

} // namespace fenmarl
