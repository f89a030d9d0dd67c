// The process entry: the application with its main window, run until it is asked to quit.
#include <QCoreApplication>

#include "FenmarlWorks/App/KestrowMain.hpp"
#include "Platform/ProcessProtection.hpp"

int main(int argc, char** argv) {
    fenmarl::makeProcessUndumpable();
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    return fenmarl::runKestrow(argc, argv, fenmarl::PlatformPaths::current());
}
