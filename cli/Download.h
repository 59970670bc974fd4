#pragma once

#include "cli/GangSession.h"
#include "cli/PanelSession.h"
#include "cli/console/Console.h"

#include "flash/FlashTypes.h"
#include "image/BinaryImage.h"
#include "line/DownloadJob.h"
#include "store/BackupStore.h"
#include "store/DownloadRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

// Sets Session's controller up for Download: options, IDs, bar, record, the image to build
// when there is none, and Backup (may be null) as its block backup.
void PrepareDownload(TPanelSession& Session, const TDownload& Download, TBlockBackup* Backup);

// Runs the download on every port at once and returns the gang's exit code. With --range each
// panel keeps its own backup, and a panel that ends with one left behind says so.
int RunGangDownload(const std::vector<TGangPort>& Ports, TCommBaud Baud, const TDownload& Download);
