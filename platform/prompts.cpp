/*
 * Sends message boxes, questions and file, folder and colour dialogs through one replaceable
 * Prompts object. CurrentPrompts returns the object given to SetPrompts, or the built-in
 * RealPrompts, which opens Qt dialogs, when none is set. ShowMessage and ShowErrorBox add the
 * active window and the application title on the way. The file dialogs also depend on the filter
 * functions at the end: QtFilterFromPipes converts the filter text, and FilterExtension reads a
 * suffix back out of the converted form.
 */
#include "platform/prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

Prompts::~Prompts() = default;

// The default answer is no, so an implementation that does not override this never confirms
// anything.
bool Prompts::Question(QWidget* parent, const QString& caption, const QString& text)
{
    Q_UNUSED(parent);
    Q_UNUSED(caption);
    Q_UNUSED(text);
    return false;
}

namespace {

class RealPrompts : public Prompts {
public:
    void MessageBox(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon) override
    {
        QMessageBox box(parent);
        box.setWindowTitle(caption);
        box.setText(text);
        switch (icon) {
        case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }

    QString OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& defaultExt,
                     const QString& initialDir) override
    {
        QFileDialog dlg(parent, title, initialDir, QtFilterFromPipes(filter));
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setDefaultSuffix(defaultExt);
        // Cancelling gives an empty string, which callers must treat as no choice.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        return dlg.selectedFiles().first();
    }

    QString SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& defaultExt,
                     const QString& initialPath, bool confirmOverwrite) override
    {
        QFileDialog dlg(parent, title, initialPath, QtFilterFromPipes(filter));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension takes the chosen type's own, as the type
        // list promises; set before accepting, so the overwrite question sees the final name.
        auto suffixFor = [&defaultExt](const QString& qtFilter) {
            const QString own = FilterExtension(qtFilter);
            return own.isEmpty() ? defaultExt : own;
        };
        // filterSelected reports only later choices, so the type selected at the start needs its
        // suffix set here.
        dlg.setDefaultSuffix(suffixFor(dlg.selectedNameFilter()));
        // suffixFor is copied but still refers to defaultExt. That holds because dlg, and the
        // connection with it, ends within this call.
        QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg,
                         [&dlg, suffixFor](const QString& chosen) { dlg.setDefaultSuffix(suffixFor(chosen)); });
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        return dlg.selectedFiles().first();
    }

    bool Question(QWidget* parent, const QString& caption, const QString& text) override
    {
        QMessageBox box(parent);
        box.setWindowTitle(caption);
        box.setText(text);
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter alone therefore does not confirm, and closing the box counts as no as well.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    QString SelectFolder(QWidget* parent, const QString& title, const QString& initialDir) override
    {
        return QFileDialog::getExistingDirectory(parent, title, initialDir);
    }

    std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) override
    {
        QColor c = QColorDialog::getColor(initial, parent);
        // An invalid colour is how getColor reports that the user cancelled.
        if (!c.isValid())
            return std::nullopt;
        return c;
    }

    int ExecDialog(QDialog& dialog) override { return dialog.exec(); }
};

RealPrompts realPrompts;
Prompts* installed = nullptr;
QString appTitle;

} // namespace

Prompts& CurrentPrompts() { return installed ? *installed : realPrompts; }
// Keeps only the pointer and takes no ownership: p must stay alive while installed. Null brings
// the Qt dialogs back.
void SetPrompts(Prompts* p) { installed = p; }

QString ApplicationTitle() { return appTitle; }
void SetApplicationTitle(const QString& title) { appTitle = title; }

// Null when no window of the program is active; the box then has no parent.
static QWidget* ActiveParent() { return QApplication::activeWindow(); }

void ShowMessage(const QString& text)
{
    CurrentPrompts().MessageBox(ActiveParent(), ApplicationTitle(), text, MessageIcon::None);
}

QString ErrorBoxText(const QString& text)
{
    // Compares character codes: letters and digits lie above the full stop, so "Done" becomes
    // "Done.", while a text ending in "." or "!" stays as it is.
    if (!text.isEmpty() && text.back() > QChar(u'.'))
        return text + u'.';
    return text;
}

void ShowErrorBox(const QString& text)
{
    CurrentPrompts().MessageBox(ActiveParent(), ApplicationTitle(), ErrorBoxText(text), MessageIcon::Error);
}

namespace {
// A description without the patterns it often names itself ("Bitmap *.bmp",
// "All images(*.bmp,*.jpg)"), which Qt's label would otherwise show twice.
QString DescriptionWithoutPatterns(QString description)
{
    // Each pass removes one trailing piece and trims again, so several in a row all go. The text
    // gets shorter on every repeat, which ends the loop.
    for (;;) {
        description = description.trimmed();
        const qsizetype open = description.lastIndexOf(u'(');
        // Only a closing group that contains a star is cut: "Pictures (old)" keeps its brackets.
        if (description.endsWith(u')') && open >= 0 && description.indexOf(u'*', open) >= 0) {
            description.truncate(open);
            continue;
        }
        // Cuts the last word when it holds a star: "Bitmap *.bmp" becomes "Bitmap". With no space,
        // lastIndexOf gives -1 and the cut starts at 0, so a bare "*.bmp" becomes empty.
        const qsizetype space = description.lastIndexOf(u' ');
        if (description.indexOf(u'*', space + 1) >= 0) {
            description.truncate(space + 1);
            continue;
        }
        return description;
    }
}
} // namespace

QString QtFilterFromPipes(const QString& filter)
{
    QStringList parts = filter.split(u'|');
    QStringList out;
    // Texts come in pairs of description and patterns; a last description without patterns is
    // dropped. "Bitmap *.bmp|*.bmp|All|*.*" becomes "Bitmap (*.bmp);;All (*.*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Qt separates the patterns of one type with spaces, so "*.bmp;*.jpg" becomes "*.bmp
        // *.jpg".
        patterns.replace(u';', u' ');
        const QString description = DescriptionWithoutPatterns(parts[i]);
        out << (description.isEmpty() ? QStringLiteral("(%1)").arg(patterns)
                                      : QStringLiteral("%1 (%2)").arg(description, patterns));
    }
    return out.join(QStringLiteral(";;"));
}

QString FilterExtension(const QString& qtFilter)
{
    const qsizetype open = qtFilter.lastIndexOf(u'(');
    if (open < 0 || !qtFilter.endsWith(u')'))
        return QString();
    // The length leaves out both brackets: in "Bitmap (*.bmp)" open is 7 and the size 14, so the 5
    // characters of "*.bmp" remain.
    const QStringList patterns = qtFilter.mid(open + 1, qtFilter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
    if (patterns.size() != 1 || !patterns[0].startsWith(QLatin1String("*.")))
        return QString();
    const QString extension = patterns[0].mid(2);
    // Rejects wildcards that cannot serve as a suffix, such as the "*" left over from "*.*".
    if (extension.isEmpty() || extension.contains(u'*') || extension.contains(u'?') || extension.contains(u'['))
        return QString();
    return extension;
}
