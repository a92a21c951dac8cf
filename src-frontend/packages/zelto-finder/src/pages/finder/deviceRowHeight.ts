// Every row of the device table has this height, so the table can place the
// rows it does not draw by their index.
export const DEVICE_ROW_HEIGHT_REM = 2.5

export function deviceRowHeight(): number {
  const root = parseFloat(getComputedStyle(document.documentElement).fontSize)
  return DEVICE_ROW_HEIGHT_REM * (Number.isFinite(root) && root > 0 ? root : 17)
}
