#include "platform/prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

Prompts::~Prompts() = default;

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
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        return dlg.selectedFiles().first();
    }

    QString SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& defaultExt,
                     const QString& initialName, bool confirmOverwrite) override
    {
        QFileDialog dlg(parent, title, QString(), QtFilterFromPipes(filter));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(defaultExt);
        if (!initialName.isEmpty())
            dlg.selectFile(initialName);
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
void SetPrompts(Prompts* p) { installed = p; }

QString ApplicationTitle() { return appTitle; }
void SetApplicationTitle(const QString& title) { appTitle = title; }

static QWidget* ActiveParent() { return QApplication::activeWindow(); }

void ShowMessage(const QString& text)
{
    CurrentPrompts().MessageBox(ActiveParent(), ApplicationTitle(), text, MessageIcon::None);
}

QString ErrorBoxText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QChar(u'.'))
        return text + u'.';
    return text;
}

void ShowErrorBox(const QString& text)
{
    CurrentPrompts().MessageBox(ActiveParent(), ApplicationTitle(), ErrorBoxText(text), MessageIcon::Error);
}

QString QtFilterFromPipes(const QString& filter)
{
    QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns);
    }
    return out.join(QStringLiteral(";;"));
}
