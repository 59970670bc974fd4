/*
 * Keeps the rules of the program file dialog while its view holds the edit and the language list.
 * Execute keeps the caller's image pointer, refreshes the actions, runs the view modally and, on
 * Open, LoadImage builds the image from the program file followed by each listed language file in
 * list order, so the list's order is the merge order. The update handlers enable Open, Add and
 * Remove from the edit's text and the list's count, and the drag handlers reorder the selected
 * languages in place.
 */
#include "window/OpenDialog.h"

#include "line/DownloadPreparation.h"
#include "window/WindowTexts.h"

#include <exception>

TOpenDialog::TOpenDialog(TOpenDialogView& View, TLogSink& Log) : FView(View), FLog(Log) {}

std::vector<std::string> TOpenDialog::Languages() const {
    std::vector<std::string> Names;
    for (int Index = 0; Index < FView.LanguageCount(); ++Index)
        Names.push_back(FView.Language(Index));
    return Names;
}

void TOpenDialog::UpdateActions() {
    OpenFileUpdate();
    AddLanguageUpdate();
    RemoveLanguageUpdate();
}

// FImage is stored before the modal run because LoadImage writes through it; UpdateActions runs
// first so the buttons show their state before any idle update.
bool TOpenDialog::Execute(std::unique_ptr<TBinaryImage>* Image) {
    FImage = Image;
    UpdateActions();
    const bool Opened = FView.ShowModal();
    if (Opened)
        LoadImage();
    return Opened;
}

void TOpenDialog::LoadImage() {
    // Built as every download's image is; the software IDs are the window's to choose, from its
    // own table of supported IDs.
    TDownloadRequest Request;
    Request.Files = {FView.ProgramFile()};
    for (const std::string& Name : Languages())
        Request.Files.push_back(Name);
    // The caller's previous image is dropped before building, so a build that raises leaves the
    // pointer empty rather than holding the earlier program.
    FImage->reset();
    // Failure comes back in Prepared->Error rather than as a throw; rethrowing it makes Execute
    // raise as LoadImage's callers expect.
    std::unique_ptr<TPreparedDownload> Prepared = PrepareForDownload(Request, FLog);
    if (Prepared->Error)
        std::rethrow_exception(Prepared->Error);
    *FImage = std::move(Prepared->Image);
}

void TOpenDialog::OpenFileExecute() {
    // The button's OK result closes the dialog.
}

void TOpenDialog::OpenFileUpdate() {
    FView.SetActionEnabled(oaOpenFile, !FView.ProgramFile().empty());
}

void TOpenDialog::BrowseFileExecute() {
    std::vector<std::string> Names = FView.ChooseFiles(BrowseProgramTitle, false);
    if (!Names.empty())
        FView.SetProgramFile(Names.front());
}

void TOpenDialog::AddLanguageExecute() {
    std::vector<std::string> Names = FView.ChooseFiles(AddLanguagesTitle, true);
    // Names past the limit are dropped without notice: with five listed and four chosen, only the
    // first two chosen are appended.
    for (const std::string& Name : Names)
        if (FView.LanguageCount() < MaxLanguages)
            FView.AppendLanguage(Name);
}

void TOpenDialog::AddLanguageUpdate() {
    FView.SetActionEnabled(oaAddLanguage, FView.LanguageCount() < MaxLanguages);
}

// Deleting from the end keeps the indexes still to be visited valid; the focus is then clamped,
// e.g. five items with the current at 4 and items 3 and 4 removed gives count 3 and current 2,
// which is reselected so another Remove has a target.
void TOpenDialog::RemoveLanguageExecute() {
    int Current = FView.CurrentLanguage();
    for (int Index = FView.LanguageCount() - 1; Index >= 0; --Index)
        if (FView.LanguageSelected(Index))
            FView.DeleteLanguage(Index);
    if (Current >= FView.LanguageCount())
        Current = FView.LanguageCount() - 1;
    FView.SetCurrentLanguage(Current);
    if (FView.LanguageCount() > 0 && Current >= 0)
        FView.SetLanguageSelected(Current, true);
}

void TOpenDialog::RemoveLanguageUpdate() {
    FView.SetActionEnabled(oaRemoveLanguage, FView.LanguageCount() > 0);
}

bool TOpenDialog::LanguageListDragOver(bool FromTheList) const {
    return FromTheList && FView.CurrentLanguage() >= 0 && FView.LanguageCount() > 0;
}

void TOpenDialog::LanguageListEndDrag(bool OnTheList, int DropIndex) {
    if (!OnTheList || FView.LanguageCount() < 1)
        return;
    MoveSelectedItems(DropIndex);
}

void TOpenDialog::MoveSelectedItems(int DropIndex) {
    const int Count = FView.LanguageCount();
    if (Count < 1)
        return;
    // Dropping below the end means dropping on the last item.
    int D = DropIndex >= Count || DropIndex < 0 ? Count - 1 : DropIndex;
    // First tracks where the moved block starts and Moved how many items it holds, for the
    // reselection at the end.
    int First = D;
    int Moved = 0;
    for (int I = 0; I < FView.LanguageCount(); ++I) {
        if (!FView.LanguageSelected(I))
            continue;
        FView.SetLanguageSelected(I, false);
        FView.MoveLanguage(I, D);
        FView.SetLanguageSelected(D, false);
        // Moving an item from above the drop point shifts later items up one place, so the same
        // index is looked at again; each such item after the first also pulls the block's start up
        // one.
        if (I <= D) {
            --I;
            if (Moved > 0)
                --First;
        }
        // An item taken from below lands at D, so the next one must go after it. Example: A B C D
        // E with B and D selected, dropped on E: B then D move to the end, giving A C E B D with
        // indexes 3 and 4 reselected.
        if (I > D)
            ++D;
        ++Moved;
    }
    for (int I = First; I < First + Moved; ++I)
        if (I >= 0 && I < FView.LanguageCount())
            FView.SetLanguageSelected(I, true);
}
