#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "devicejobs/jobtree.h"
#include "platform/fontsetup.h"
#include "platform/quitsignals.h"
#include "session/session.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // While the process still has one thread: the subreaper and the watchdog of device jobs.
    jobtree::setUpProcess();
    fontsetup::startLoading();
    QApplication qapp(argc, argv);
    quitsignals::install();
    jobtree::reapAdoptedOnChildExit(&qapp);
    VantrelMacApp::setUpApplication();
    VantrelMacApp app(Session::instance(), Navigator::instance());
    app.openMainWindow();
    return qapp.exec();
}
