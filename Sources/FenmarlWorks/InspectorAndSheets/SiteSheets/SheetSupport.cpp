/*
 * Shared pieces of the site sheets: a dialog base that fits its height to its content and guards
 * Escape, and helpers that build or adjust labels, notices, text fields and progress indicators.
 * Widgets made here belong to the parent passed in.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ContentHeight.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"

namespace fenmarl {

SiteSheetDialog::SiteSheetDialog(QWidget* parent) : SheetDialog(parent) {}

// Does nothing until a layout is set, as there is no content to measure before that.
void SiteSheetDialog::fitToWidth(int width) {
    if (layout() != nullptr) {
        fitSheet(QSize(width, contentHeightForWidth(*this, width)));
    }
}

void SiteSheetDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog rejects on Escape, so the key is swallowed here before the base class sees it.
    if (dismissalBlocked() && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    SheetDialog::keyPressEvent(event);
}

QLabel* sheetLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel would otherwise detect rich text by itself, and a site name containing tags would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textStyleFont(*label, style));
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

void useMonospace(QLabel& label) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A QFont is sized in points or in pixels, and the unused unit reads -1. A 13-point label
    // passes on 13 here and skips the next step; a 17-pixel label reads -1 points, so the pixel
    // size set below decides.
    font.setPointSizeF(label.font().pointSizeF() > 0 ? label.font().pointSizeF() : font.pointSizeF());
    if (label.font().pixelSize() > 0) {
        font.setPixelSize(label.font().pixelSize());
    }
    label.setFont(font);
}

namespace {

// Keeps the field's disabled placeholder colour equal to the disabled text colour of the palette it
// inherits, set again whenever that palette changes.
class DisabledPlaceholder : public QObject {
public:
    // Being a child of the field, the filter is destroyed with it, so the reference does not
    // outlive its target.
    explicit DisabledPlaceholder(QLineEdit& edit) : QObject(&edit), edit_(edit) {
        edit.installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &edit_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) {
            apply();
        }
        // The filter only observes; the field still handles the event itself.
        return false;
    }

private:
    void apply() {
        const QPalette inherited = edit_.parentWidget() != nullptr ? edit_.parentWidget()->palette() : edit_.palette();
        const QColor dimmed = inherited.color(QPalette::Disabled, QPalette::Text);
        // Setting the palette below sends another palette change through this filter, and this
        // check ends that loop.
        if (edit_.palette().color(QPalette::Disabled, QPalette::PlaceholderText) == dimmed) {
            return;
        }
        QPalette palette = edit_.palette();
        palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, dimmed);
        edit_.setPalette(palette);
    }

    QLineEdit& edit_;
};

} // namespace

void dimPlaceholderWhenDisabled(QLineEdit& edit) {
    // Not leaked: the field owns the object as its parent.
    new DisabledPlaceholder(edit);
}

NoticeRow* failureNotice(const char* objectName, QWidget* parent) {
    NoticeRow* row = wrappingNotice("exclamationmark.circle", AppColors::warning(), QString::fromUtf8(objectName));
    row->setParent(parent);
    return row;
}

QProgressBar* progressIndicator(QWidget* parent) {
    return busyIndicator(
        {.objectName = QStringLiteral("ProgressIndicator"), .accessibleName = QObject::tr("In progress")}, parent);
}

} // namespace fenmarl
