#include "session/keyboard_focus.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

namespace platform {

namespace {

xcb_connection_t* programConnection()
{
    // Not every platform that offers the X11 interface (the offscreen one) has a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The server's time now, as a property change on a window of a connection of this
// function's own reports it (the program's connection hands every event to Qt).
xcb_timestamp_t serverTimeNow()
{
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    xcb_connection_t* own = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(own)) {
        const xcb_window_t probe = xcb_generate_id(own);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(own, XCB_COPY_FROM_PARENT, probe,
                          xcb_setup_roots_iterator(xcb_get_setup(own)).data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        xcb_change_property(own, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(own);
        while (xcb_generic_event_t* event = xcb_wait_for_event(own)) {
            const bool changed = (event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY;
            if (changed)
                now = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (changed)
                break;
        }
    }
    xcb_disconnect(own);
    return now;
}

} // namespace

void activateAtServerTime(QWindow& window)
{
    xcb_connection_t* connection = programConnection();
    if (!connection)
        return;
    constexpr char kActiveWindow[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kActiveWindow - 1, kActiveWindow),
        nullptr);
    if (!atom)
        return;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = xcb_window_t(window.winId());
    request.type = atom->atom;
    std::free(atom);
    // From an application, at this time, with no window of its own active.
    request.data.data32[0] = 1;
    request.data.data32[1] = serverTimeNow();
    request.data.data32[2] = XCB_NONE;
    xcb_send_event(connection, 0, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
}

bool programHasKeyboardFocus()
{
    xcb_connection_t* connection = programConnection();
    if (!connection)
        return QGuiApplication::focusWindow() != nullptr;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply)
        return false;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    // The window manager gives the focus to the top-level window itself.
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [focus](QWindow* window) {
        return window->handle() && window->winId() == focus;
    });
}

} // namespace platform
