/*
 * Asks the user through a modal message box, save dialog or open dialog and returns the answer
 * once it closes. Each question first looks for a responder of its kind and, where one is
 * installed, returns its answer without building a dialog. The responders are shared by the whole
 * program, so one that is set answers every later question of that kind until it is replaced or
 * emptied.
 */
#include "app/dialogs.h"

#include <QFileDialog>

namespace dialogs {

namespace {
MessageBoxResponder messageBoxResponder;
SaveFileResponder saveFileResponder;
OpenResponder openResponder;
} // namespace

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request)
{
    if (messageBoxResponder)
        return messageBoxResponder(request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    // With NoButton the choice of a default is left to QMessageBox.
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

QString askSaveFileName(QWidget* parent, const SaveFileRequest& request)
{
    if (saveFileResponder)
        return saveFileResponder(request);
    QFileDialog dialog(parent, request.title, QString(), request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added to a name typed without one: "notes" with the suffix "txt" comes back as "notes.txt".
    // An empty suffix adds nothing.
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.proposed.isEmpty())
        dialog.selectFile(request.proposed);
    // The option is a negative, hence the inversion: confirmOverwrite true leaves Qt's question
    // on.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QStringList askOpenPaths(QWidget* parent, const OpenRequest& request)
{
    if (openResponder)
        return openResponder(request);
    QFileDialog dialog(parent, request.title, request.folderShown);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void setOpenResponder(OpenResponder responder)
{
    openResponder = std::move(responder);
}

void setMessageBoxResponder(MessageBoxResponder responder)
{
    messageBoxResponder = std::move(responder);
}

void setSaveFileResponder(SaveFileResponder responder)
{
    saveFileResponder = std::move(responder);
}

} // namespace dialogs
