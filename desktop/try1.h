#pragma once
// Screen Vellisk's one window: a borderless, stay-on-top, semi-transparent picture.
#include <QString>
#include <QWidget>

namespace desktop {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QString CurrentFile;

protected:
    void FormCreate();
};

} // namespace desktop
