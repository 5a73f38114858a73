// Ids of the user-interface tests' resources.
#define IDS_HELLO 1
#define IDS_NEUTRAL_ONLY 2
#define IDS_FRENCH_ONLY 3
#define IDS_HEADER_TITLE 10
#define IDS_HEADER_SUBTITLE 11
#define IDS_LONG 12

// The wizard tests' expected logs spell these numbers out, as in "103 WIZNEXT", so a new value
// here means changing those strings as well.
#define IDD_WELCOME 101
#define IDD_CHOICE 102
#define IDD_PROGRESS 103
#define IDD_FINISH 104
#define IDD_BOX 200

#define IDB_WATERMARK 106
#define IDB_HEADER 207
#define IDI_APP 300

#define IDC_TITLE 1000
#define IDC_YES 1001
#define IDC_NO 1002
#define IDC_AGREE 1003
#define IDC_DRIVES 1004
#define IDC_BAR 1005
#define IDC_NOTES 1006
#define IDC_LOGO 1007
