// Resource and control ids of the binding tool's templates.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VELBIND_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_LIST 1000
#define IDC_SAVE 1001
#define IDC_CLOSE 1002
#define IDC_DIAG 1004
#define IDC_AT 1005
#define IDC_ZEL 1006
#define IDC_ABOUT_TEXT 1100
