// The port list's selection: the port itself is SelectPort's; the window shows the outcome.
#include "app/main_frame.h"
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>

void wxclimaR7Frame::OnPortSelect(wxCommandEvent&)
{
    const wxString entry = PortList->GetStringSelection();
    const wxScopedCharBuffer name = entry.mb_str(wxConvUTF8);
    // The record buffer is free here: nothing else writes it before SelectPort returns.
    if (SelectPort(name.data() ? name.data() : "", RecordText, sizeof RecordText) == SerialOk) {
        PortStatusField->SetValue(entry + wxGetTranslation(OpenPortSuffix));
        PortOpen = 1;
    } else {
        // Timer ticks go on inside the box's own loop, with PortOpen as it was before.
        wxMessageBox("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION, this);
        PortStatusField->SetValue(NoPortText);
        PortOpen = 0;
    }
}
