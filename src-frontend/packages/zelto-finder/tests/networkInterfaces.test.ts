import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import {
  ipv4ToNumber,
  isValidIpv4,
  listInterfaces,
  pickDefaultInterface,
  type NetworkInterface,
} from '../src/networkInterfaces'

const nic = (name: string): NetworkInterface => ({
  name,
  address: '192.168.1.10',
  netmask: '255.255.255.0',
  range_start: '192.168.1.1',
  range_end: '192.168.1.254',
})

describe('pickDefaultInterface', () => {
  const cases: [string[], string | undefined][] = [
    [['wlan0', 'eth1'], 'eth1'],
    [['lo', 'wlan0', 'ens33'], 'ens33'],
    [['docker0', 'enp3s0', 'eth0'], 'enp3s0'],
    [['Ethernet', 'Wi-Fi'], 'Ethernet'],
    [['Wi-Fi', 'Ethernet 2', 'ENP1'], 'Wi-Fi'],
    [['e1000', 'virbr0'], 'e1000'],
    [[], undefined],
  ]
  it.each(cases)('%j picks %s', (names, expected) => {
    expect(pickDefaultInterface(names.map(nic))?.name).toBe(expected)
  })
})

describe('isValidIpv4', () => {
  const valid = ['192.168.1.1', '010.1.1.1', '010.001.000.001', '0.0.0.0', '255.255.255.255']
  const invalid = [
    '256.1.1.1',
    '1.2.3',
    '1.2.3.4.5',
    '1..2.3',
    ' 192.168.1.1',
    '192.168.1.1 ',
    '192.168.1.1\n',
    '+1.2.3.4',
    '-1.2.3.4',
    '1.2.3.0001',
    '1.2.3.',
    '١.٢.٣.٤',
    '',
  ]
  it.each(valid)('%j is valid', (text) => expect(isValidIpv4(text)).toBe(true))
  it.each(invalid)('%j is not valid', (text) => expect(isValidIpv4(text)).toBe(false))
})

describe('ipv4ToNumber', () => {
  it('reads a dotted quad with the first octet most significant', () => {
    expect(ipv4ToNumber('192.168.1.1')).toBe(192 * 2 ** 24 + 168 * 2 ** 16 + 1 * 2 ** 8 + 1)
    expect(ipv4ToNumber('255.255.255.255')).toBe(2 ** 32 - 1)
    expect(ipv4ToNumber('010.0.0.1')).toBe(10 * 2 ** 24 + 1)
    expect(ipv4ToNumber('0.0.0.0')).toBe(0)
  })

  it('stays deterministic and within 32 bits for other text', () => {
    for (const text of ['', 'fe80::1', '999.999.999.999', '1.2', 'a.b.c.d', '-5.1.1.1.9']) {
      const value = ipv4ToNumber(text)
      expect(value).toBe(ipv4ToNumber(text))
      expect(Number.isInteger(value) && value >= 0 && value <= 2 ** 32 - 1).toBe(true)
    }
  })
})

describe('listInterfaces', () => {
  let shell: FakeShell
  beforeEach(() => {
    shell = installFakeShell()
  })
  afterEach(uninstallFakeShell)

  it('returns the list in the order received', async () => {
    shell.handle('list_interfaces', () => [nic('wlan0'), nic('eth0')])
    expect((await listInterfaces()).map((i) => i.name)).toEqual(['wlan0', 'eth0'])
  })

  it('gives an empty list when the command fails', async () => {
    shell.fail('list_interfaces', 'failed to list interfaces: no access')
    expect(await listInterfaces()).toEqual([])
  })
})
