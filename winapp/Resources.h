#pragma once

// Identifiers of the window program's resources and controls (px80flash.rc and the code).

#define IDD_OPENFORM 100
#define IDD_ABOUTBOX 101

// The main window's children.
#define IDC_INFOBOX 1001
#define IDC_PROGRESSBAR1 1002

// The program file dialog.
#define IDC_PROGRAMFILENAME 1101
#define IDC_BROWSE 1102
#define IDC_ADDLANGUAGE 1103
#define IDC_REMOVELANGUAGE 1104
#define IDC_LANGUAGELIST 1105

// The about box.
#define IDC_COMPANYICON 1201
#define IDC_APPLICATIONICON 1202
#define IDC_COMPANYNAME 1203
#define IDC_PRODUCTNAME 1204
#define IDC_PARTNUMBER 1205
#define IDC_FILEVERSION 1206
#define IDC_LEGALCOPYRIGHT 1207
