#include "platform/guard.h"
#include "imaging/errors.h"
#include "platform/prompts.h"

void ShowHandlerException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ESilentAbort&) {
    } catch (const std::exception& e) {
        ShowErrorBox(ExceptionText(e));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowHandlerException(std::current_exception());
        return false;
    }
}
