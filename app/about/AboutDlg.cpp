/*
 * Builds the About box from the IDD_ABOUTBOX resource under the given owner.
 */
#include "AboutDlg.h"

#include "ResourceIds.h"

CAboutDlg::CAboutDlg(CWnd* owner) : CDialog(IDD_ABOUTBOX, owner) {}
