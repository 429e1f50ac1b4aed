#pragma once
// The toolkit's failures. Every error the programs show derives from Exception,
// so one catch of the root covers the platform's error class.
#include <QString>
#include <stdexcept>

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// A conversion between picture kinds that is not possible ("Cannot assign a %s to a %s").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Picture data that a reader cannot decode, or a write a kind refuses.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened or created.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

// A picture too large to hold (the pixel-memory ceiling).
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// The text of any exception, for the error box.
QString ExceptionText(const std::exception& e);
