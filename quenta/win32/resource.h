// Resource and control ids of the station's templates.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QUENTA_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_CLOSE 1000
// Slot ids are not consecutive: the second slot is 1007, while 1002 is IDC_REMOVE. The window
// finds a bar through its kSlotIds table, not by adding the index to this id.
#define IDC_SLOT1 1001
#define IDC_REMOVE 1002
#define IDC_SLOT2 1007
#define IDC_SLOT3 1008
#define IDC_SLOT4 1009
#define IDC_SLOT5 1010
#define IDC_SLOT6 1011
// Must be a rich edit control: CLogPane sends it EM_ messages that a plain edit lacks.
#define IDC_LOG 1012
#define IDC_DOWNLOAD 1013
#define IDC_BLUETOOTH 1014
#define IDC_SLOT7 1015
#define IDC_PORTLIST 1016
#define IDC_SLOT8 1017
#define IDC_SLOT9 1018
#define IDC_SLOT10 1019
#define IDC_ICTEST 1021
#define IDC_LOGS 1022
// OnInitDialog takes the collapsed window's right edge from this control, so moving it in the
// template changes that width.
#define IDC_DIVIDER 1023
#define IDC_MSCTEST 1024
#define IDC_COMMUNICATION 1025
#define IDC_PRODUCTTEST 1026
#define IDC_CONFIGURE 1027
#define IDC_START 1028
#define IDC_END 1029
#define IDC_CCTEST 1030
// The slots' labels, which carry a suspect slot's mark.
#define IDC_LABEL1 1041
#define IDC_LABEL2 1042
#define IDC_LABEL3 1043
#define IDC_LABEL4 1044
#define IDC_LABEL5 1045
#define IDC_LABEL6 1046
#define IDC_LABEL7 1047
#define IDC_LABEL8 1048
#define IDC_LABEL9 1049
#define IDC_LABEL10 1050
#define IDC_ABOUT_TEXT 1100
