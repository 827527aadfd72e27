// The controls of the older template generations. Their keys are those of
// the current format; a control variable lists
//
//   x, y, width, height, type, variable, text, value            (4.0)
//   x, y, width, height, type, variable, text, value [, tab order [, style]]  (5.0)
//
// 4.0 knows the types STATICTEXT to ITEMBOX (codes 1 to 8), 5.0 those up to
// SPINNER (15). An item for an attribute the type does not take is passed
// over, as these generations did; the dialog runs as a 6.1 dialog does
// (controls are known by number).
#include "dlgtemplate.h"
#include "msgids.h"

int dlg_old_control(EngineContext* ctx, DlgRecord* d, int number,
                    const std::vector<std::wstring>& items)
{
    const size_t most = d->version == 50 ? 10 : 8;
    if (items.size() < 8)
        return MSG_DLG_TOO_FEW_ITEMS;
    if (items.size() > most)
        return MSG_DLG_TOO_MANY_ITEMS;
    DlgControl c;
    c.number = number;
    c.name = std::to_wstring(number);
    c.tab = number;
    static constexpr int defaults[4] = {8, 16, 44, 32};
    int* place[4] = {&c.x, &c.y, &c.w, &c.h};
    for (int i = 0; i < 4; ++i) {
        int32_t v = defaults[i];
        if (items[i].empty() || (!dlg_is_default(items[i]) && (!dlg_parse_int(items[i], &v) || v < 0)))
            return MSG_DLG_BAD_CONTROL_SIZE;
        *place[i] = v;
    }
    if (c.x >= d->w || c.y >= d->h)
        return MSG_DLG_BAD_CONTROL_SIZE;
    const int last = d->version == 50 ? DT_SPINNER : DT_ITEMBOX;
    for (int t = 1; t <= last; ++t)
        if (_wcsicmp(items[4].c_str(), std::wstring(dlg_types[t].name, dlg_types[t].name +
                                                    strlen(dlg_types[t].name)).c_str()) == 0)
            c.type = t;
    if (d->version == 50 && _wcsicmp(items[4].c_str(), L"CALENDER") == 0)
        c.type = DT_CALENDAR;
    if (!c.type)
        return MSG_DLG_BAD_CONTROL_TYPE;
    const uint32_t mask = dlg_types[c.type].mask;
    if (mask & DA_VARIABLE) {
        std::wstring v = dlg_unquote(items[5], false);
        if (v.empty() || dlg_is_default(v))
            return MSG_DLG_NO_VARIABLE_ATTR;
        if (!dlg_valid_var_name(v))
            return MSG_DLG_BAD_VARIABLE_ATTR;
        c.var.assign(v.begin(), v.end());
    }
    if (!dlg_is_default(items[6]))
        c.text = dlg_unquote(items[6], c.type == DT_ITEMBOX);
    if (mask & DA_VALUE) {
        const bool button = c.type == DT_PUSHBUTTON || c.type == DT_PICTUREBUTTON;
        if (!dlg_parse_int(items[7], &c.value))
            return button ? MSG_DLG_BAD_VALUE_ATTR : MSG_DLG_BAD_BUTTON_VALUE;
        if (c.value == 0 && !button)
            return MSG_DLG_BAD_BUTTON_VALUE;
    }
    if (items.size() > 8 && !dlg_is_default(items[8]) && !dlg_parse_int(items[8], &c.tab))
        return MSG_DLG_BAD_TABORDER;
    if (items.size() > 9 && !dlg_is_default(items[9]) && !dlg_parse_int(items[9], &c.style))
        return MSG_DLG_BAD_STYLE;
    // A PICTURE's file is its text in these generations.
    if (c.type == DT_PICTURE && !c.text.empty()) {
        c.bitmap = c.text;
        c.picture = dlg_load_bitmap(ctx, c.bitmap, dlg_px_x(c.w), dlg_px_y(c.h));
        if (!c.picture)
            return MSG_DLG_BAD_IMAGE;
    }
    if (int code = dlg_check_unique(d, c)) {
        if (c.picture)
            DeleteObject(c.picture);
        return code;
    }
    d->controls.push_back(std::move(c));
    return 0;
}
