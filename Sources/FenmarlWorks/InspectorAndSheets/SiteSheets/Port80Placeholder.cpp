// Stands in for the port 80 set-up page until that page is part of the application: it says what
// the page sets up and leads back to the port form, so choosing 80 never leaves the sheet empty.

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ChangeSitePortSheet.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"

namespace fenmarl {

// The page is a child of the sheet and so is destroyed with it at the latest; the caller still has
// to place it in a layout. goBack must hold a callable, because the Back button calls it without a
// check and an empty std::function throws.
QWidget* port80Placeholder(WorkspaceModel&, const Project& original, std::function<void()> goBack, QDialog& sheet) {
    auto* page = new QWidget(&sheet);
    page->setObjectName("Port80SetupPage");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(new SheetHeading(QObject::tr("Set Up Port 80"), "arrow.triangle.branch", page), 0, Qt::AlignLeft);
    // When no URL can be formed for the hostname, the bare hostname is shown, so the address line
    // still names the site.
    const QString address = QString::fromStdString(
        LocalHTTPPort::url(original.hostname, LoopbackHTTPRelay::publicPort).value_or(original.hostname));
    column->addWidget(sheetLabel(address, TextStyle::callout, false, page));
    column->addWidget(sheetLabel(QObject::tr("Port 80 is served by the port 80 forwarder, which relays it to Nginx on "
                                             "port %1. Setting it up from this sheet is not available in this version: "
                                             "go back to choose another port.")
                                     .arg(LoopbackHTTPRelay::upstreamPort),
                                 TextStyle::callout, true, page));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    auto* back = new QPushButton(QObject::tr("Back"), page);
    back->setObjectName("Back");
    // Buttons inside a QDialog are auto-default unless told otherwise; without this, Return could
    // press Back.
    back->setAutoDefault(false);
    CardActionStyle::install(*back);
    // The lambda owns the callback, so it outlives this function's parameter. With the page as
    // context object, Qt drops the connection when the page is destroyed.
    QObject::connect(back, &QPushButton::clicked, page, [goBack = std::move(goBack)] { goBack(); });
    buttons->addWidget(back);
    buttons->addStretch(1);
    QPushButton* close = closingButton(QObject::tr("Close"), page);
    close->setObjectName("Close");
    // Close rejects the whole sheet, whereas Back leaves the outcome to the callback.
    QObject::connect(close, &QPushButton::clicked, &sheet, &QDialog::reject);
    buttons->addWidget(close);
    column->addLayout(buttons);
    return page;
}

} // namespace fenmarl
