// Folder browsing: the file list of one folder, stepping through it, and drops.
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/filetypes.h"
#include "imaging/folderorder.h"
#include "imaging/registry.h"
#include "platform/prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QTextEdit>

#include <string>
#include <string_view>
#include <unordered_map>

namespace capture {

namespace {
QString WithSeparator(const QString& folder)
{
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        return folder;
    return folder + QLatin1Char('/');
}
} // namespace

void TForm1::ListPictureFiles(const QString& Folder, QStringList& List)
{
    try {
        const QString mask = RegisteredExtensionMask().toUpper();
        // A folder holds few distinct extensions: test each against the mask once.
        std::unordered_map<std::string, bool> known;
        std::string lastExt;
        bool lastListed = false;
        List += ListFolderNamesNtfsOrder(WithSeparator(Folder), [&](std::string_view name, bool, bool hidden) {
            if (hidden || name.empty() || name.front() == '.')
                return false;
            // The extension: from the last dot, when no separator follows it.
            const size_t dot = name.rfind('.');
            if (dot == std::string_view::npos)
                return false;
            const std::string_view ext = name.substr(dot);
            if (ext.find_first_of("\\:") != std::string_view::npos)
                return false;
            if (ext != lastExt) {
                lastExt.assign(ext);
                auto it = known.find(lastExt);
                if (it == known.end()) {
                    const QString upper = QString::fromUtf8(ext.data(), qsizetype(ext.size())).toUpper();
                    it = known.emplace(lastExt, mask.contains(upper)).first;
                }
                lastListed = it->second;
            }
            return lastListed;
        });
    } catch (...) {
        // A listing that fails part way keeps what it found.
    }
}

bool TForm1::IsDirectory(const QString& Name)
{
    // The attribute query fails with every bit set, so an unknown name counts as a folder.
    QFileInfo info(Name);
    return !info.exists() || info.isDir();
}

void TForm1::selectFileEntry(int index)
{
    selectingFromCode_ = true;
    Files->setCurrentRow(index);
    selectingFromCode_ = false;
}

void TForm1::ShowPrevious()
{
    travel_ = -1;
    ImageAlign1->Picture()->SetGraphic(nullptr);
    ImageAlign1->update();
    const int index = Files->currentRow();
    selectFileEntry(index <= 0 ? Files->count() - 1 : index - 1);
    LoadPicture(ImageAlign1, CurrentFolder + Files->currentItem()->text());
}

void TForm1::ShowNext()
{
    travel_ = 1;
    ImageAlign1->Picture()->SetGraphic(nullptr);
    ImageAlign1->update();
    const int index = Files->currentRow();
    selectFileEntry(index < Files->count() - 1 ? index + 1 : 0);
    LoadPicture(ImageAlign1, CurrentFolder + Files->currentItem()->text());
}

namespace {
void FillList(QListWidget* list, const QString& folder)
{
    list->clear();
    QStringList names;
    TForm1::ListPictureFiles(folder, names);
    list->addItems(names);
}
} // namespace

void TForm1::Folder1Click()
{
    const QString chosen = CurrentPrompts().SelectFolder(this, QStringLiteral("Select Folder"), QString());
    if (chosen.isEmpty())
        return;
    CurrentFolder = WithSeparator(chosen);
    selectingFromCode_ = true;
    FillList(Files, chosen);
    selectingFromCode_ = false;
    if (Files->count() > 0) {
        selectFileEntry(0);
        LoadPicture(ImageAlign1, CurrentFolder + Files->item(0)->text());
    }
}

void TForm1::DropFileTarget1Drop(const QStringList& names)
{
    Help->hide();
    const QString name = names.isEmpty() ? QString() : names.first();
    if (IsDirectory(name)) {
        CurrentFolder = WithSeparator(name);
        selectingFromCode_ = true;
        FillList(Files, name);
        selectingFromCode_ = false;
        if (Files->count() > 0) {
            selectFileEntry(0);
            LoadPicture(ImageAlign1, CurrentFolder + Files->item(0)->text());
        }
    } else {
        LoadPicture(ImageAlign1, name);
    }
}

void TForm1::ListFolderOf(const QString& Path)
{
    const QString name = QFileInfo(Path).fileName();
    if (name.isEmpty())
        return;
    // The folder as the path spells it, so entry paths compare equal to CurrentFile.
    CurrentFolder = WithSeparator(Path.left(Path.size() - name.size()));
    QStringList names;
    ListPictureFiles(CurrentFolder, names);
    const int row = int(names.indexOf(name));
    selectingFromCode_ = true;
    Files->clear();
    Files->addItems(names);
    selectingFromCode_ = false;
    selectFileEntry(row);
    PrefetchNeighbour();
}

void TForm1::FilesClick()
{
    if (QListWidgetItem* item = Files->currentItem())
        LoadPicture(ImageAlign1, CurrentFolder + item->text());
}

void TForm1::RefreshListClick()
{
    if (CurrentFolder.isEmpty())
        return;
    try {
        QListWidgetItem* selected = Files->currentItem();
        if (!selected)
            return; // the list's index error, swallowed
        const QString remembered = selected->text();
        selectingFromCode_ = true;
        FillList(Files, CurrentFolder);
        int found = -1;
        for (int i = 0; i < Files->count() && found < 0; ++i)
            if (Files->item(i)->text().compare(remembered, Qt::CaseInsensitive) == 0)
                found = i;
        selectingFromCode_ = false;
        selectFileEntry(found);
        if (found < 0)
            return; // no selection: the index error, swallowed
        LoadPicture(ImageAlign1, CurrentFolder + Files->item(found)->text());
    } catch (...) {
        selectingFromCode_ = false;
    }
}

void TForm1::Filelist1Click()
{
    Files->setVisible(Files->isHidden());
    Files->resize(Files->isHidden() ? 0 : 275, Files->height());
    LayoutClient();
    FormResize();
}

} // namespace capture
