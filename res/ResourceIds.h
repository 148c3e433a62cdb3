#pragma once
// Resource and control ids of the program's windows.

// Dialogs
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_WIZARD = 102;
constexpr int IDD_DISCOVERY = 136;

// Icon and pictures
constexpr int IDR_MAINFRAME = 128;
constexpr int IDB_PAGE_INTRO = 129;
constexpr int IDB_PAGE_DEVICES = 131;
constexpr int IDB_PAGE_FIRMWARE = 132;
constexpr int IDB_PAGE_DOWNLOAD = 133;
constexpr int IDB_PAGE_DONE = 134;
constexpr int IDB_SEARCHING = 137;
constexpr int IDB_NOT_FOUND = 138;

// Strings
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDS_SOCKETS_INIT_FAILED = 103;

// Wizard controls
constexpr int IDC_NEXT = 1000;
constexpr int IDC_BACK = 1003;
constexpr int IDC_EXIT = 1004;
constexpr int IDC_DEVICE_LIST = 1005;
constexpr int IDC_FIRMWARE_PATH = 1006;
constexpr int IDC_FIRMWARE_BROWSE = 1007;
constexpr int IDC_PROGRESS = 1008;

// Discovery dialog controls
constexpr int IDC_DISCOVERY_EXIT = 1000;
constexpr int IDC_DISCOVERY_RETRY = 1003;

// System-menu command of the About box
constexpr unsigned IDM_ABOUTBOX = 0x0010;
