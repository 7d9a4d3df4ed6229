# Draws the panel with each finger's path as the simulator drew it (a wide pale line) and the
# points the touch stack reported for it (dots), one colour per tracking id, as SVG on stdout.
# Usage: awk -F, -v width=1440 -v height=3200 -f touch_paths_svg.awk finger_paths.csv reported_points.csv
# finger_paths.csv: frame,time_ns,finger,x,y (pixels); reported_points.csv:
# report,time_us,slot,tracking_id,x,y (tenths of a pixel).
BEGIN {
    split("#e6194b #3cb44b #4363d8 #f58231 #911eb4 #42d4f4 #f032e6 #9a6324 #800000 #808000 #000075 #469990", palette, " ")
    scale = 0.2
}
FILENAME ~ /finger_paths/ && FNR > 1 {
    f = $3
    if (!(f in last) || last[f] != $1 - 1) { strokes++; cur[f] = strokes }
    last[f] = $1; s = cur[f]; n = ++sn[s]; sx[s, n] = $4; sy[s, n] = $5
    next
}
FILENAME ~ /reported_points/ && FNR > 1 {
    id = $4
    if (!(id in rn)) ids[++nids] = id
    n = ++rn[id]; rx[id, n] = $5 / 10; ry[id, n] = $6 / 10
    next
}
function px(v) { return sprintf("%.1f", v * scale) }
END {
    w = width * scale; h = height * scale; legend = 240
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n", w + legend, h + 30, w + legend, h + 30
    printf "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"white\"/>\n", w + legend, h + 30
    printf "<rect x=\"0.5\" y=\"0.5\" width=\"%d\" height=\"%d\" fill=\"#f7f7f7\" stroke=\"#333\"/>\n", w, h
    printf "<text x=\"4\" y=\"%d\">panel %d x %d px; lines: drawn, dots: reported</text>\n", h + 18, width, height
    # Each tracking id takes the drawn stroke whose start lies nearest its first point.
    for (k = 1; k <= nids; k++) {
        id = ids[k]; best = 0; bd = -1
        for (s = 1; s <= strokes; s++) {
            d = (sx[s, 1] - rx[id, 1]) ^ 2 + (sy[s, 1] - ry[id, 1]) ^ 2
            if (bd < 0 || d < bd) { bd = d; best = s }
        }
        colour[id] = palette[(k - 1) % 12 + 1]
        if (best > 0) owner[best] = colour[id]
    }
    for (s = 1; s <= strokes; s++) {
        c = (s in owner) ? owner[s] : "#999999"
        pts = ""
        for (i = 1; i <= sn[s]; i++) pts = pts px(sx[s, i]) "," px(sy[s, i]) " "
        if (sn[s] == 1) printf "<circle cx=\"%s\" cy=\"%s\" r=\"6\" fill=\"%s\" fill-opacity=\"0.25\"/>\n", px(sx[s, 1]), px(sy[s, 1]), c
        else printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-opacity=\"0.3\" stroke-width=\"10\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n", pts, c
    }
    for (k = 1; k <= nids; k++) {
        id = ids[k]
        for (i = 1; i <= rn[id]; i++)
            printf "<circle cx=\"%s\" cy=\"%s\" r=\"1.6\" fill=\"%s\"/>\n", px(rx[id, i]), px(ry[id, i]), colour[id]
        printf "<circle cx=\"%d\" cy=\"%d\" r=\"5\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">tracking id %s (%d points)</text>\n", w + 16, 20 + 18 * k, colour[id], w + 26, 24 + 18 * k, id, rn[id]
    }
    printf "</svg>\n"
}
