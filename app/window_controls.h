#pragma once

#include <QRect>
#include <QSize>

#include <array>

// The main window's controls, once: each with its form name (its object name, which tests
// and the user's tools find it by), geometry, caption, the name a screen reader reads and
// its place in the Tab order. The window is built from this table; nothing else lists them.
namespace window_controls {

enum class Id {
    TitleLabel,
    MinimizeButton,
    RefreshButton,
    CancelRefreshButton,
    TargetCaption,
    TargetBox,
    AboutLink,
    ExitButton,
    ComputerList,
    HistoryView,
    InputBox,
    NoticeLabel,
    SignatureBox,
    ClearButton,
    SaveButton,
    SendButton,
    BroadcastButton,
    MessengerButton,
    StatusLine,
    // After the status line, so that it is drawn over it.
    ProgressBar,
    // Shown while a file an IP Messenger user offered waits to be taken, and while one comes.
    ReceiveFileButton,
    FileProgressBar,
    // Shown while a file comes, beside its progress bar.
    CancelReceiveButton,
    // Files and folders go with the next message to an IP Messenger user.
    AttachButton,
    // Shown while files are attached, taking the bottom of the input box.
    AttachmentList,
};

// How a control follows the room a window larger than its design size has: each edge moves
// by this many quarters of the extra width (left, right) or height (top, bottom).
struct Follow
{
    int left, top, right, bottom;
};

// Stays where the design puts it.
inline constexpr Follow kFixed{0, 0, 0, 0};
// Keeps its size at the right-hand end.
inline constexpr Follow kRight{4, 0, 4, 0};
// Grows with the window's width.
inline constexpr Follow kWide{0, 0, 4, 0};
// The history view takes three quarters of the extra height and the input box under it the
// rest; the buttons beside them keep their places by them.
inline constexpr int kHistoryShare = 3;
inline constexpr Follow kRightByInput{4, kHistoryShare, 4, kHistoryShare};
inline constexpr Follow kAtBottom{0, 4, 4, 4};

struct Control
{
    Id id;
    const char* formName;
    // At the design size, which is also the smallest.
    QRect geometry;
    Follow follow;
    // The caption or initial text; "" for none.
    const char* caption;
    // What a screen reader calls it: the caption without its mnemonic letter, or what a box
    // or list is for. nullptr for a control the keyboard never reaches.
    const char* accessibleName;
    // Its place when Tab walks the window (1 first); 0 where Tab passes it by. Screen order:
    // the row under the title, the exit button at its end, then the columns left to right,
    // each top to bottom; the title bar's button comes last, like the window's own buttons.
    int tabStop;
};

// clang-format off
inline constexpr std::array kControls{
    Control{Id::TitleLabel, "标签标题栏", {0, 0, 632, 19}, kWide, "", nullptr, 0},
    Control{Id::MinimizeButton, "按钮最小化", {614, 2, 16, 16}, kRight, "*", "最小化到托盘", 19},
    Control{Id::RefreshButton, "按钮刷新计算机列表", {5, 24, 83, 20}, kFixed, "&S刷新网上邻居", "刷新网上邻居", 1},
    Control{Id::CancelRefreshButton, "按钮取消刷新", {92, 24, 45, 20}, kFixed, "&Q取消", "取消刷新", 2},
    Control{Id::TargetCaption, "标签1", {145, 23, 68, 20}, kFixed, "目标计算机：", nullptr, 0},
    Control{Id::TargetBox, "编辑框目标计算机", {217, 25, 208, 16}, kFixed, "", "目标计算机", 3},
    Control{Id::AboutLink, "标签关于", {443, 22, 178, 20}, kRight, "关于Ombrel Messenger", "关于Ombrel Messenger", 4},
    Control{Id::ExitButton, "按钮退出", {588, 53, 41, 20}, kRight, "退出", "退出", 5},
    Control{Id::ComputerList, "计算机列表框", {1, 47, 140, 382}, {0, 0, 0, 4}, "", "计算机列表", 6},
    Control{Id::HistoryView, "编辑框信息历史", {146, 47, 371, 272}, {0, 0, 4, kHistoryShare}, "", "信息历史", 7},
    Control{Id::InputBox, "编辑框发送信息", {146, 325, 371, 104}, {0, kHistoryShare, 4, 4}, "", "要发送的信息", 8},
    Control{Id::NoticeLabel, "标签3", {520, 90, 109, 123}, kRight,
            "★★★注意：只有目标机器也在运行本程序才能收到您发送的信息。"
            "如果双方都是NT，2000或XP系统，则可以使用信使服务发送，"
            "对方机器不必安装本软件。使用信使服务只能发送单行信息。", nullptr, 0},
    Control{Id::SignatureBox, "编辑框签名", {521, 242, 108, 19}, kRight, "*在此输入签名*", "签名", 12},
    Control{Id::ClearButton, "按钮清空历史信息", {524, 272, 104, 20}, kRightByInput, "&K清空历史信息", "清空历史信息", 13},
    Control{Id::SaveButton, "按钮保存信息历史", {524, 296, 104, 20}, kRightByInput, "&B保存历史到文件", "保存历史到文件", 14},
    Control{Id::SendButton, "按钮发送信息", {524, 333, 104, 20}, kRightByInput, "&F发送信息", "发送信息", 15},
    Control{Id::BroadcastButton, "按钮广播信息", {524, 381, 104, 20}, kRightByInput, "&G广播信息", "广播信息", 17},
    Control{Id::MessengerButton, "按钮信使发送", {524, 404, 104, 20}, kRightByInput, "使用信使服务发送", "使用信使服务发送", 18},
    Control{Id::StatusLine, "标签状态条", {0, 433, 632, 20}, kAtBottom, "", nullptr, 0},
    Control{Id::ProgressBar, "进度条", {450, 434, 181, 18}, {4, 4, 4, 4}, "", nullptr, 0},
    Control{Id::ReceiveFileButton, "按钮接收文件", {521, 216, 108, 20}, kRight, "&R接收文件", "接收文件", 11},
    Control{Id::FileProgressBar, "进度条接收文件", {300, 434, 80, 18}, {4, 4, 4, 4}, "", "接收文件的进度", 0},
    Control{Id::CancelReceiveButton, "按钮取消接收", {382, 434, 64, 18}, {4, 4, 4, 4}, "&C取消接收", "取消接收", 10},
    Control{Id::AttachButton, "按钮附加文件", {524, 357, 104, 20}, kRightByInput, "&A附加文件…", "附加文件", 16},
    Control{Id::AttachmentList, "列表附加的文件", {146, 389, 371, 40}, {0, 4, 4, 4}, "", "附加的文件", 9},
};
// clang-format on

// The window's design size, which is its smallest: the table's geometry is laid out for it.
inline constexpr QSize kDesignSize{639, 458};

// Where a control goes in a window of `size` (never smaller than the design size).
constexpr QRect placeIn(const Control& row, QSize size)
{
    const int wider = size.width() - kDesignSize.width();
    const int taller = size.height() - kDesignSize.height();
    const QRect& design = row.geometry;
    const int left = design.left() + wider * row.follow.left / 4;
    const int top = design.top() + taller * row.follow.top / 4;
    const int right = design.left() + design.width() + wider * row.follow.right / 4;
    const int bottom = design.top() + design.height() + taller * row.follow.bottom / 4;
    return {left, top, right - left, bottom - top};
}

constexpr const Control& control(Id id)
{
    return kControls[std::size_t(id)];
}

// Each row sits at its own Id's index, so control(id) finds it.
constexpr bool rowsInIdOrder()
{
    for (std::size_t row = 0; row < kControls.size(); ++row)
        if (kControls[row].id != Id(row))
            return false;
    return true;
}
static_assert(rowsInIdOrder());

} // namespace window_controls
