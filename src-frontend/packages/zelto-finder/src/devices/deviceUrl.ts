import { isValidIpv4 } from '../networkInterfaces'

// "http://a.b.c.d:port" with each part as a plain decimal (010 becomes 10);
// the empty text when the address or the port cannot be opened.
export function deviceUrl(ipV4: string, port: number): string {
  if (!isValidIpv4(ipV4) || !(port > 0)) return ''
  const parts = ipV4.split('.').map((part) => String(Number.parseInt(part, 10)))
  return `http://${parts.join('.')}:${port}`
}
