// The names that screen readers announce for the window's fields and its port list. No field has
// a label of its own on the screen, so without these each one would be announced as just "text".
#include "app/main_frame.h"
#include "app/platform.h"

#include <wx/intl.h>

void NameControlsForScreenReaders(wxclimaR7Frame& frame)
{
    // UTF-8, whatever the locale the program runs in.
    const struct {
        wxWindow* control;
        const char* name;
    } names[] = {
        {frame.TemperatureField, "Temperatura"},
        {frame.HumidityField, "Humedad"},
        {frame.ReadingTimeField, "Hora de la lectura"},
        {frame.DateField, "Fecha"},
        {frame.ClockField, "Hora"},
        {frame.PortList, "Puerto serie"},
        {frame.PortStatusField, "Estado del puerto"},
        {frame.RawLineField, "Última línea recibida"},
    };
    for (const auto& entry : names)
        SetAccessibleName(entry.control, wxGetTranslation(wxString::FromUTF8(entry.name)));
}
