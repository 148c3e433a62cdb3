#pragma once
// Static message tables: each window class lists the messages (and control
// notifications) it handles, mapped to handler methods; unlisted messages go
// to the base class's table and finally to the default handling.

#include <cstdint>
#include <span>

class CWnd;

enum class MessageKind { Command, Notify, Paint, Timer, SysCommand, QueryDragIcon };

// Control notification codes carried by Command and Notify messages.
enum class Notification { None, Clicked, Change, DoubleClick };

struct Message {
    MessageKind kind;
    int id = 0; // control id, timer id or system command id
    Notification code = Notification::None;
};

using MessageResult = std::intptr_t;
using MessageThunk = MessageResult (*)(CWnd& window, const Message& message);

struct MessageEntry {
    MessageKind kind;
    Notification code;
    int id; // kAnyId matches every id
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* base;
    std::span<const MessageEntry> entries;
};

constexpr int kAnyId = -1;

namespace message_map_detail {
template <class> struct ClassOf;
template <class C, class R, class... A> struct ClassOf<R (C::*)(A...)> {
    using type = C;
};
template <auto Handler> using ClassOfT = typename ClassOf<decltype(Handler)>::type;

template <auto Handler> MessageResult CallVoid(CWnd& w, const Message&)
{
    (static_cast<ClassOfT<Handler>&>(w).*Handler)();
    return 0;
}
template <auto Handler> MessageResult CallWithId(CWnd& w, const Message& m)
{
    (static_cast<ClassOfT<Handler>&>(w).*Handler)(static_cast<unsigned>(m.id));
    return 0;
}
template <auto Handler> MessageResult CallNotify(CWnd& w, const Message&)
{
    MessageResult result = 0;
    (static_cast<ClassOfT<Handler>&>(w).*Handler)(&result);
    return result;
}
template <auto Handler> MessageResult CallReturning(CWnd& w, const Message&)
{
    return static_cast<MessageResult>((static_cast<ClassOfT<Handler>&>(w).*Handler)());
}
} // namespace message_map_detail

// void T::Handler() on a control's notification (a click, a text change).
template <auto Handler> constexpr MessageEntry OnCommand(int controlId, Notification code)
{
    return {MessageKind::Command, code, controlId, &message_map_detail::CallVoid<Handler>};
}
template <auto Handler> constexpr MessageEntry OnClicked(int controlId)
{
    return OnCommand<Handler>(controlId, Notification::Clicked);
}
// void T::Handler(MessageResult* result) on a control's notify message.
template <auto Handler> constexpr MessageEntry OnNotify(int controlId, Notification code)
{
    return {MessageKind::Notify, code, controlId, &message_map_detail::CallNotify<Handler>};
}
// void T::Handler()
template <auto Handler> constexpr MessageEntry OnPaintMessage()
{
    return {MessageKind::Paint, Notification::None, kAnyId, &message_map_detail::CallVoid<Handler>};
}
// void T::Handler(unsigned timerId)
template <auto Handler> constexpr MessageEntry OnTimerMessage()
{
    return {MessageKind::Timer, Notification::None, kAnyId, &message_map_detail::CallWithId<Handler>};
}
// void T::Handler(unsigned commandId)
template <auto Handler> constexpr MessageEntry OnSysCommandMessage()
{
    return {MessageKind::SysCommand, Notification::None, kAnyId, &message_map_detail::CallWithId<Handler>};
}
// Handle T::Handler(): the icon shown while the minimised window is dragged.
template <auto Handler> constexpr MessageEntry OnQueryDragIconMessage()
{
    return {MessageKind::QueryDragIcon, Notification::None, kAnyId, &message_map_detail::CallReturning<Handler>};
}
