#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "devicejobs/jobtree.h"
#include "platform/fontsetup.h"
#include "platform/quitsignals.h"
#include "platform/singleinstance.h"
#include "session/session.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // First of all: a later launch asks the running client to show its window and goes, before
    // it starts a thread, a window or a request.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::second:
        return 0;
    case SingleInstance::Claim::unanswered:
        std::fprintf(stderr, "vantrel: another Vantrel is running but did not answer (%s)\n",
                     qPrintable(instance.problem()));
        return 1;
    case SingleInstance::Claim::unguarded:
        if (!instance.problem().isEmpty())
            std::fprintf(stderr, "vantrel: not checking for another running Vantrel: %s\n",
                         qPrintable(instance.problem()));
        break;
    case SingleInstance::Claim::first:
        break;
    }
    // While the process still has one thread: the subreaper and the watchdog of device jobs.
    jobtree::setUpProcess(argv);
    fontsetup::startLoading();
    QApplication qapp(argc, argv);
    quitsignals::install();
    jobtree::reapAdoptedOnChildExit(&qapp);
    instance.listen();
    VantrelMacApp::setUpApplication();
    VantrelMacApp app(Session::instance(), Navigator::instance());
    QObject::connect(&instance, &SingleInstance::showRequested, &app, &VantrelMacApp::showForLaterLaunch);
    app.openMainWindow();
    return qapp.exec();
}
