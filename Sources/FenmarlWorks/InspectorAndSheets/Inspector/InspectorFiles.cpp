// The Config and Logs segments: configuration files (which alone may be opened), the service's
// registration, and the logs with their readers.

#include <QLabel>
#include <QPushButton>

#include "FenmarlWorks/InspectorAndSheets/Inspector/ContentBuilder.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectionRow.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"

namespace fenmarl {

// Blocks are added in display order. An empty configuration list adds a note but does not end the
// build, so the service's registration and the nginx hint can still follow it.
SegmentContent configurationContent(WorkspaceModel& model, const Installation& installation) {
    ContentBuilder builder(model, 12);
    if (installation.configuration.empty()) {
        builder.add(inspectorNote(QStringLiteral("No configuration path could be verified."), NoteStyle::callout));
    }
    for (const std::string& path : installation.configuration) {
        builder.pathBlock(lastPathComponent(path), path, true);
    }
    // Both optionals are tested before the path is read. The open argument given to the
    // configuration files is left out here.
    if (installation.service && installation.service->registration) {
        builder.pathBlock(QStringLiteral("Service registration"), *installation.service->registration);
    }
    if (installation.component == Component::nginx) {
        builder.add(inspectorNote(QStringLiteral("Use Review Configuration in Sites to edit and validate a project server block."),
                                  NoteStyle::caption));
    }
    return builder.finish();
}

SegmentContent logsContent(WorkspaceModel& model, const Installation& installation) {
    ContentBuilder builder(model, 12);
    if (installation.logPaths.empty()) {
        builder.add(inspectorNote(QStringLiteral("No native log path was reported."), NoteStyle::callout));
    }
    const std::string service = logServiceName(installation);
    for (const std::string& path : installation.logPaths) {
        // False leaves Open Configuration out of the row's menu, so a log can be copied or
        // revealed from it but not opened.
        builder.add(new PathRow(path, model, false));
        QPushButton* read = builder.lineButton(QStringLiteral("Read ") + lastPathComponent(path),
                                               QStringLiteral("ReadLog"), ActionRule::reading);
        // The path and service name are captured by copy because the handler runs after this loop
        // has ended. The model is captured by reference and is also the connection's context, so
        // the connection ends with it.
        QObject::connect(read, &QPushButton::clicked, &model, [&model, path, service] { model.readLog(path, service); });
    }
    auto* activity = new QPushButton(QStringLiteral("Open Kestrow Activity"));
    activity->setObjectName(QStringLiteral("OpenKestrowActivity"));
    appLinkStyle(*activity);
    QObject::connect(activity, &QPushButton::clicked, &model, [&model] {
        // The search is emptied before the section changes, so the logs section does not open with
        // an earlier search text still set.
        model.setSearch("");
        model.setSection(Section::logs);
    });
    builder.add(activity, Qt::AlignLeft);
    return builder.finish();
}

} // namespace fenmarl
