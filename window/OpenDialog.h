#pragma once

#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "window/OpenDialogView.h"

#include <memory>
#include <string>
#include <vector>

// The program file dialog's behaviour: the program file and up to seven language files in
// merge order; Open builds the program image into the caller's pointer. The list itself is the
// view's; this keeps the rules.
class TOpenDialog {
public:
    static constexpr int MaxLanguages = 7;

    // Log is the main window's log, which LoadImage clears and writes to.
    TOpenDialog(TOpenDialogView& View, TLogSink& Log);

    // Shows the dialog modally; on Open builds the image into *Image (raising as LoadImage
    // does). Returns whether it closed with Open.
    bool Execute(std::unique_ptr<TBinaryImage>* Image);
    void LoadImage();

    std::string ProgramFileName() const { return FView.ProgramFile(); }
    std::vector<std::string> Languages() const;

    // The action update cycle of the dialog.
    void UpdateActions();

    // Handlers.
    void OpenFileExecute();
    void OpenFileUpdate();
    void BrowseFileExecute();
    void AddLanguageExecute();
    void AddLanguageUpdate();
    void RemoveLanguageExecute();
    void RemoveLanguageUpdate();
    // FromTheList: the drag started in the language list itself.
    bool LanguageListDragOver(bool FromTheList) const;
    // OnTheList: the drop landed on the list; DropIndex is the item under the drop point (the
    // item count below the last item).
    void LanguageListEndDrag(bool OnTheList, int DropIndex);
    // The reorder of LanguageListEndDrag once the item index under the drop point is known.
    void MoveSelectedItems(int DropIndex);

private:
    TOpenDialogView& FView;
    TLogSink& FLog;
    std::unique_ptr<TBinaryImage>* FImage = nullptr;
};
