#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "session/session.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    VantrelMacApp::setUpApplication();
    VantrelMacApp app(Session::instance(), Navigator::instance());
    app.openMainWindow();
    return qapp.exec();
}
