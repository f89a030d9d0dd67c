// The interface components' tests draw real widgets without a display: the offscreen platform,
// unless the caller picked another, with the application's own light palette, as the application
// gives its widgets (a test of the dark appearance sets that itself), never Qt's default one.
#include <QApplication>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setPalette(fenmarl::schemePalette(fenmarl::ColorScheme::light));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
