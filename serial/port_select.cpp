// The port list's selection: releases the port held so far and opens the chosen one.
#include "app/main_frame.h"
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>

#include <cstdio>

void wxclimaR7Frame::OnPortSelect(wxCommandEvent&)
{
    if (PortHandle != NoSerialHandle)
        SerialClose();

    const wxString entry = PortList->GetStringSelection();
    const wxScopedCharBuffer name = entry.mb_str(wxConvUTF8);
    const char* text = name.data() ? name.data() : "";
    // The record buffer is free here: nothing else writes it before SerialOpen and the two
    // diagnostics below have read the name.
    std::snprintf(RecordText, sizeof RecordText, "%s", text);
    ChoosePort(text);
    PortName = RecordText;

    if (SerialOpen() == SerialOk) {
        PortStatusField->SetValue(entry + wxGetTranslation(" :9600,8,N,1"));
        SerialSay("SI %s\n", PortName);
        PortOpen = 1;
    } else {
        SerialSay("NO %s\n", PortName);
        // Timer ticks go on inside the box's own loop, with PortOpen as it was before.
        wxMessageBox("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION, this);
        PortStatusField->SetValue("No port");
        PortOpen = 0;
    }
}
