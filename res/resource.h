// Resource and control ids of the program.
#ifndef VELLOBRIN_RES_RESOURCE_H
#define VELLOBRIN_RES_RESOURCE_H

struct AfxResources;

#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_DEVICE_NAME 1000
#define IDC_CH0 1001
#define IDC_CH1 1002
#define IDC_CH2 1003
#define IDC_CH3 1004
#define IDC_SAMPLING_CLOCK 1005
#define IDC_SAMPLE_COUNT 1006
#define IDC_START 1007
#define IDC_SAVE 1008
#define IDC_STOP 1009
#define IDC_STATUS 1010
#define IDC_THINNING 1011

// The dialog templates and icons of the program, for the framework.
const AfxResources& VellobrinResources();

#endif
