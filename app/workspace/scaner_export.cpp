// The main window's export commands: export of selected or all pages, export naming and the
// progress dialogs of an export or a batch rotation.
#include "scaner.h"

#include "ui_scaner.h"

void scaner::saveas_ofd_tiff() {}
void scaner::progress_convert_show(bool, int) {}
void scaner::progress_convert_index(int) {}
void scaner::progress_convert_remaintime(int) {}
void scaner::progress_convert_opt(QString) {}
void scaner::progress_convert_imagename(QString) {}
void scaner::progress_convert_time(QString) {}
void scaner::on_action_saveAsPDF_triggered() {}
void scaner::exportImageAsOfdAndPdf(int) {}
