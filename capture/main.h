#pragma once
// Orvane Capture's main window.
#include <QString>
#include <QWidget>

namespace capture {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QString CurrentFolder;
    QString CurrentFile;

protected:
    void FormCreate();
};

} // namespace capture
