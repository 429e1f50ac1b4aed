#pragma once
// The one seam through which every modal box and dialog passes. Programs call these;
// tests install a fake that answers without blocking.
#include <QColor>
#include <QString>
#include <optional>

class QWidget;
class QDialog;

enum class MessageIcon { None, Error, Warning, Information, Question };

class Prompts {
public:
    virtual ~Prompts();
    // A modal box with one OK button.
    virtual void MessageBox(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon) = 0;
    // File dialogs return the chosen path, or an empty string when cancelled.
    // filter uses the "Description|*.ext|Description|*.ext" form.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& defaultExt, const QString& initialDir) = 0;
    // A name typed without an extension gets the chosen type's one, or defaultExt for a
    // type of several or no fixed extension. initialPath: the folder to open in, or a
    // file there to propose.
    virtual QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& defaultExt, const QString& initialPath, bool confirmOverwrite) = 0;
    virtual QString SelectFolder(QWidget* parent, const QString& title, const QString& initialDir) = 0;
    virtual std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) = 0;
    // Any other modal dialog of ours.
    virtual int ExecDialog(QDialog& dialog) = 0;
    // A modal question with Yes and No buttons; true for Yes. Prompts that cannot ask
    // answer No, so nothing is done on their behalf.
    virtual bool Question(QWidget* parent, const QString& caption, const QString& text);
};

// The installed prompts (the real dialogs unless a test replaced them).
Prompts& CurrentPrompts();
// Installs p (not owned; nullptr restores the real dialogs).
void SetPrompts(Prompts* p);

// The application title: captions of message boxes and the general error box.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// A plain user message: no icon, one OK button, the application title as caption.
void ShowMessage(const QString& text);
// The general error box: error icon, application title, one OK button; a full stop is
// appended when the text's last character sorts after ".".
void ShowErrorBox(const QString& text);
QString ErrorBoxText(const QString& text);

// Converts "Desc|*.a;*.b|Desc2|*.c" into Qt's "Desc (*.a *.b);;Desc2 (*.c)"; patterns a
// description already names ("Bitmap *.bmp|*.bmp") are shown once, in the brackets.
QString QtFilterFromPipes(const QString& filter);
// The one extension a Qt filter names ("PNG Image (*.png)" gives "png"); empty for
// several patterns or wildcards.
QString FilterExtension(const QString& qtFilter);
