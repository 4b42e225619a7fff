#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The program's modal dialogs go through here, so tests can answer them
// without a blocking event loop.
namespace dialogs {

struct MessageBoxRequest
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request);

struct SaveFileRequest
{
    QString title;
    QString filter;
    QString defaultSuffix;
    // The file proposed, by its path: the dialog opens in its folder with its name filled in.
    // Empty: none.
    QString proposed;
    // Whether choosing a file that exists asks to replace it (not where the caller never
    // replaces one).
    bool confirmOverwrite = true;
};

// The chosen file name, or "" when the user cancelled.
QString askSaveFileName(QWidget* parent, const SaveFileRequest& request);

struct OpenRequest
{
    QString title;
    // Folders to choose (one), else existing files (any number).
    bool folder = false;
    // Where the dialog opens.
    QString folderShown;
};

// The chosen files or folder, by their paths; none when the user cancelled.
QStringList askOpenPaths(QWidget* parent, const OpenRequest& request);

// Tests install responders; an empty function restores the real dialogs.
using MessageBoxResponder = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
using SaveFileResponder = std::function<QString(const SaveFileRequest&)>;
using OpenResponder = std::function<QStringList(const OpenRequest&)>;
void setMessageBoxResponder(MessageBoxResponder responder);
void setSaveFileResponder(SaveFileResponder responder);
void setOpenResponder(OpenResponder responder);

} // namespace dialogs
