#pragma once
// Every event handler runs through this guard: an exception that leaves the handler ends
// it and is shown in the general error box, and the program goes on.
#include <QApplication>
#include <exception>
#include <functional>
#include <utility>

// Ends a handler without the error box: the user has been told already (the desktop
// refused a screen capture, for one).
class ESilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

void ShowHandlerException(const std::exception_ptr& error);

template <class F>
void RunGuarded(F&& handler)
{
    try {
        std::forward<F>(handler)();
    } catch (...) {
        ShowHandlerException(std::current_exception());
    }
}

// Wraps a handler for connecting to a signal; Args are the signal arguments the handler
// takes (none by default: Qt drops the rest).
template <class... Args, class F>
auto Guarded(F handler)
{
    return [handler = std::move(handler)](Args... args) mutable { RunGuarded([&] { handler(args...); }); };
}

// The application object: a last line of defence for anything a handler let through.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
