/*
 * Names the integer ids of the controls of the main, Write Tag, Download Firmware and reader port
 * dialogs, and of the main window's menu commands. The values are not in order and repeat across
 * dialogs, so an id tells controls apart only within its own dialog. Menu commands share the main
 * window's number space with its controls, and every IDM_ value lies above its highest control id,
 * 1077.
 */
#pragma once
// Control ids of the three dialogs.

namespace res {

// Main dialog (102).
inline constexpr int IDC_CONNECT = 1000;
inline constexpr int IDC_GETVERSION = 1011;
// 1038 also names IDC_WT_HELP and IDC_DL_HELP, in two of the other dialogs.
inline constexpr int IDC_HIDE = 1038;
inline constexpr int IDC_PREFIX = 1041;
inline constexpr int IDC_EDIT_PREFIX = 1043;
inline constexpr int IDC_SUFFIX = 1042;
inline constexpr int IDC_EDIT_SUFFIX = 1044;
inline constexpr int IDC_CR = 1046;
inline constexpr int IDC_TAB = 1061;
inline constexpr int IDC_RULE = 1039;
inline constexpr int IDC_TRIGGER = 1034;
inline constexpr int IDC_READ_PSK1 = 1026;
inline constexpr int IDC_READ_PSK2 = 1027;
inline constexpr int IDC_READ_KESWIN = 1028;
inline constexpr int IDC_READ_FLEX = 1029;
inline constexpr int IDC_READ_ISOFDXB = 1030;
inline constexpr int IDC_READ_FECAVA = 1031;
inline constexpr int IDC_READ_AVID = 1032;
inline constexpr int IDC_READ_ASK = 1033;
inline constexpr int IDC_HDX = 1045;
inline constexpr int IDC_USE_TRIGGER = 1004;
inline constexpr int IDC_READ_ONCE = 1014;
inline constexpr int IDC_LED_ON = 1019;
inline constexpr int IDC_LED_AFTER_READ = 1020;
inline constexpr int IDC_ISO_COUNTRY = 1021;
inline constexpr int IDC_ISO_HEX = 1022;
inline constexpr int IDC_NO_SPACE = 1059;
inline constexpr int IDC_PIC_SCAN = 1040;
inline constexpr int IDC_READ = 1023;
inline constexpr int IDC_WRITE = 1024;
inline constexpr int IDC_TYPE = 1036;
inline constexpr int IDC_CLEAR_CODE = 1048;
inline constexpr int IDC_CODE = 1037;
inline constexpr int IDC_CLEAR = 1005;
inline constexpr int IDC_LOG = 1003;
// 1049 is also IDC_DL_DOWNLOAD, in the Download Firmware dialog.
inline constexpr int IDC_WRITE_TAG = 1049;
inline constexpr int IDC_FIRMWARE = 1047;
inline constexpr int IDC_AUTO_HIDE = 1077;

// Write Tag dialog (135).
inline constexpr int IDC_WT_HELP = 1038;
inline constexpr int IDC_WT_BLOCKS3 = 1070;
inline constexpr int IDC_WT_BLOCKS5 = 1071;
inline constexpr int IDC_WT_BLOCKS7 = 1072;
inline constexpr int IDC_WT_WRITE_BLOCKS = 1068;
inline constexpr int IDC_WT_CODE = 1063;
inline constexpr int IDC_WT_CLEAR = 1053;
inline constexpr int IDC_WT_CLEAR_LIST = 1064;
inline constexpr int IDC_WT_WRITE_CODE = 1062;
inline constexpr int IDC_WT_STATUS = 1076;

// Download Firmware dialog (133).
inline constexpr int IDC_DL_DOWNLOAD = 1049;
inline constexpr int IDC_DL_FILE = 1056;
inline constexpr int IDC_DL_HELP = 1038;
inline constexpr int IDC_DL_PROGRESS = 1058;
inline constexpr int IDC_DL_STATE = 1065;
inline constexpr int IDC_DL_INFO = 1066;

// The main window's context menu.
inline constexpr int IDM_PORT = 1101;

// The main window's menu bar: commands of its own; the other entries carry the ids of the
// buttons they stand for.
inline constexpr int IDM_SAVE_LOG = 1110;
// The menu bar's own ids run from 1110 to 1115, and the copy commands go on at 1116 and 1117. A
// new command needs a value that no control of the main window uses, because menu entries and
// buttons reach the same handlers by id.
inline constexpr int IDM_QUIT = 1111;
inline constexpr int IDM_SHOW_TIMES = 1112;
inline constexpr int IDM_COMPACT = 1113;
inline constexpr int IDM_ABOUT = 1114;
inline constexpr int IDM_MANUAL = 1115;
// The context menu of the Type and Code texts.
inline constexpr int IDM_COPY_TYPE = 1116;
inline constexpr int IDM_COPY_CODE = 1117;

// Reader port dialog (140).
inline constexpr int IDC_PORT_LIST = 1102;
// The port dialog's ids follow IDM_PORT (1101), from 1102 to 1105.
inline constexpr int IDC_PORT_PATH = 1103;
inline constexpr int IDC_PORT_REASON = 1104;
inline constexpr int IDC_PORT_QUIT = 1105;

}  // namespace res
