#pragma once
// Prompts that answer from a script and record what was asked, so no test blocks on a
// real dialog.
#include "platform/prompts.h"

#include <QDialog>
#include <QStringList>
#include <deque>

struct RecordedBox {
    QString caption;
    QString text;
    MessageIcon icon;
};

class FakePrompts : public Prompts {
public:
    FakePrompts() { SetPrompts(this); }
    ~FakePrompts() override { SetPrompts(nullptr); }

    std::vector<RecordedBox> boxes;
    QStringList asked; // "open", "save", "folder", "color", "dialog", "question"
    std::deque<QString> fileAnswers;
    std::deque<std::optional<QColor>> colorAnswers;
    std::deque<int> dialogAnswers;
    std::deque<bool> questionAnswers; // No when none is left
    std::vector<RecordedBox> questions;
    QString lastTitle, lastFilter, lastDefaultExt;

    void MessageBox(QWidget*, const QString& caption, const QString& text, MessageIcon icon) override
    {
        boxes.push_back({caption, text, icon});
    }
    QString OpenFile(QWidget*, const QString& title, const QString& filter, const QString& defaultExt,
                     const QString&) override
    {
        asked << "open";
        lastTitle = title;
        lastFilter = filter;
        lastDefaultExt = defaultExt;
        return next(fileAnswers);
    }
    QString SaveFile(QWidget*, const QString& title, const QString& filter, const QString& defaultExt,
                     const QString&, bool) override
    {
        asked << "save";
        lastTitle = title;
        lastFilter = filter;
        lastDefaultExt = defaultExt;
        return next(fileAnswers);
    }
    QString SelectFolder(QWidget*, const QString& title, const QString&) override
    {
        asked << "folder";
        lastTitle = title;
        return next(fileAnswers);
    }
    std::optional<QColor> ChooseColor(QWidget*, const QColor&) override
    {
        asked << "color";
        if (colorAnswers.empty())
            return std::nullopt;
        auto c = colorAnswers.front();
        colorAnswers.pop_front();
        return c;
    }
    int ExecDialog(QDialog&) override
    {
        asked << "dialog";
        if (dialogAnswers.empty())
            return QDialog::Rejected;
        int r = dialogAnswers.front();
        dialogAnswers.pop_front();
        return r;
    }

    bool Question(QWidget*, const QString& caption, const QString& text) override
    {
        asked << "question";
        questions.push_back({caption, text, MessageIcon::Question});
        if (questionAnswers.empty())
            return false;
        bool yes = questionAnswers.front();
        questionAnswers.pop_front();
        return yes;
    }

private:
    static QString next(std::deque<QString>& q)
    {
        if (q.empty())
            return QString();
        QString s = q.front();
        q.pop_front();
        return s;
    }
};
