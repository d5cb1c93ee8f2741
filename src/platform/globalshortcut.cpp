#include "platform/globalshortcut.h"

#include "platform/quickaskhotkey.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

#include <xcb/xcb.h>
// Xlib last: its macros must not reach the Qt headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Does nothing: no desktop to hold a chord for this app.
class NoGlobalShortcut : public GlobalShortcut {
public:
    explicit NoGlobalShortcut(QObject *parent) : GlobalShortcut(parent) {}
    bool bind(const QString &) override { return false; }
    QString backend() const override { return QStringLiteral("none"); }
};

class X11GlobalShortcut : public GlobalShortcut, public QAbstractNativeEventFilter {
public:
    X11GlobalShortcut(xcb_connection_t *connection, Display *display, QObject *parent)
        : GlobalShortcut(parent), m_connection(connection)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        m_root = screens.data ? screens.data->root : 0;
        m_keycode = XKeysymToKeycode(display, XK_space);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11GlobalShortcut() override
    {
        release();
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool bind(const QString &choice) override
    {
        release();
        const std::optional<QuickAskHotkey::Choice> row = QuickAskHotkey::choiceFor(choice);
        if (!row || !m_root || !m_keycode) {
            setReleased();
            return !row;
        }
        const uint16_t mods = xMods(row->mods);
        // Num Lock (Mod2) changes nothing, so the chord is held with it too; Caps Lock is left
        // out, so the chord with Caps Lock on does not reach this app.
        for (const uint16_t variant : {mods, uint16_t(mods | XCB_MOD_MASK_2)}) {
            xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 1, m_root, variant, m_keycode,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
                // Another client holds the chord: hold nothing, and say so.
                free(error);
                release();
                setRefused(Refusal::taken);
                return false;
            }
            m_grabbed.push_back(variant);
        }
        xcb_flush(m_connection);
        setHeld(choice);
        return true;
    }
    QString backend() const override { return QStringLiteral("x11"); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (m_grabbed.empty() || eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        const uint8_t type = event->response_type & ~0x80;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        // Only what the grab delivers: our chord, reported on the root window.
        auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
        if (key->event != m_root || key->detail != m_keycode)
            return false;
        if (type == XCB_KEY_PRESS) {
            Qt::KeyboardModifiers mods;
            if (key->state & XCB_MOD_MASK_SHIFT)
                mods |= Qt::ShiftModifier;
            if (key->state & XCB_MOD_MASK_CONTROL)
                mods |= Qt::ControlModifier;
            if (key->state & XCB_MOD_MASK_1)
                mods |= Qt::AltModifier;
            if (key->state & XCB_MOD_MASK_4)
                mods |= Qt::MetaModifier;
            emit pressed(Qt::Key_Space, mods, key->state & XCB_MOD_MASK_LOCK);
        }
        return true;
    }

private:
    static uint16_t xMods(Qt::KeyboardModifiers mods)
    {
        uint16_t out = 0;
        if (mods & Qt::ShiftModifier)
            out |= XCB_MOD_MASK_SHIFT;
        if (mods & Qt::ControlModifier)
            out |= XCB_MOD_MASK_CONTROL;
        if (mods & Qt::AltModifier)
            out |= XCB_MOD_MASK_1;
        if (mods & Qt::MetaModifier)
            out |= XCB_MOD_MASK_4;
        return out;
    }
    void release()
    {
        for (const uint16_t variant : m_grabbed)
            xcb_ungrab_key(m_connection, m_keycode, m_root, variant);
        if (!m_grabbed.empty())
            xcb_flush(m_connection);
        m_grabbed.clear();
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
    std::vector<uint16_t> m_grabbed;
};

} // namespace

void GlobalShortcut::setState(const QString &bound, Refusal refusal)
{
    if (bound == m_bound && refusal == m_refusal)
        return;
    m_bound = bound;
    m_refusal = refusal;
    emit stateChanged();
}

GlobalShortcut *createX11GlobalShortcut(QObject *parent)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !x11->display())
        return nullptr;
    return new X11GlobalShortcut(x11->connection(), x11->display(), parent);
}

GlobalShortcut *createLocalGlobalShortcut(QObject *parent)
{
    if (GlobalShortcut *x11 = createX11GlobalShortcut(parent))
        return x11;
    return new NoGlobalShortcut(parent);
}
