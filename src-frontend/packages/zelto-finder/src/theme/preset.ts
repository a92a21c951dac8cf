import auraBase from '@primeuix/themes/aura/base'
import auraCss from '@primeuix/themes/aura/css'
import button from '@primeuix/themes/aura/button'
import checkbox from '@primeuix/themes/aura/checkbox'
import datatable from '@primeuix/themes/aura/datatable'
import inputtext from '@primeuix/themes/aura/inputtext'
import paginator from '@primeuix/themes/aura/paginator'
import radiobutton from '@primeuix/themes/aura/radiobutton'
import select from '@primeuix/themes/aura/select'
import virtualscroller from '@primeuix/themes/aura/virtualscroller'
import { definePreset } from '@primeuix/themes'
import type { ExtendedCSS } from '@primeuix/themes/types'

// The maker's shared values for the components this application renders.
export const sharedPreset = {
  primitive: {
    rose: {
      50: '#fff1f2',
      100: '#ffe4e6',
      200: '#ffccd3',
      300: '#ffa1ad',
      400: '#ff637e',
      500: '#ff2056',
      600: '#ec003f',
      700: '#c70036',
      800: '#a50036',
      900: '#8b0836',
      950: '#4d0218',
    },
  },
  semantic: {
    formField: { paddingX: '0.4375rem', paddingY: '0.3125rem' },
    colorScheme: {
      light: {
        surface: {
          0: '#ffffff',
          50: '{slate.50}',
          100: '{slate.100}',
          200: '{slate.200}',
          300: '{slate.300}',
          400: '{slate.400}',
          500: '{slate.500}',
          600: '{slate.600}',
          700: '{slate.700}',
          800: '{slate.800}',
          900: '{slate.900}',
          950: '{slate.950}',
        },
        formField: {
          borderColor: '{surface.300}',
          hoverBorderColor: '{surface.400}',
          focusBorderColor: '{surface.400}',
          invalidBorderColor: '{rose.400}',
          placeholderColor: '{surface.300}',
          invalidPlaceholderColor: '{surface.300}',
        },
        content: { color: '{surface.800}' },
      },
    },
  },
  components: {
    button: {
      root: { paddingX: '.6875rem', iconOnlyWidth: '2rem', label: { fontWeight: '400' } },
      colorScheme: {
        light: {
          outlined: {
            primary: {
              color: '{surface.800}',
              borderColor: '{surface.300}',
              hoverBackground: 'transparent',
              activeBackground: 'transparent',
            },
          },
        },
      },
    },
    inputtext: {
      root: { borderRadius: '.25rem' },
      colorScheme: {
        light: {
          root: {
            disabledBackground: '{surface.50}',
            disabledColor: '{surface.300}',
            placeholderColor: '{surface.300}',
          },
        },
      },
    },
    select: {
      root: { paddingY: '.3125rem', borderRadius: '.25rem' },
      option: { padding: '.375rem .5rem' },
      overlay: { borderRadius: '.25rem' },
      list: { padding: '.25rem', header: { padding: '0.5rem .625rem 0.25rem .625rem' } },
      dropdown: { width: '1.75rem' },
      colorScheme: {
        light: {
          root: { disabledBackground: '{surface.50}', disabledColor: '{surface.400}' },
          option: {
            focusBackground: '{surface.100}',
            selectedColor: '{primary.500}',
            selectedFocusColor: '{primary.600}',
            selectedBackground: 'transparent',
            selectedFocusBackground: '{surface.100}',
          },
          overlay: { borderColor: '{surface.300}' },
          dropdown: { color: '{surface.800}' },
        },
      },
    },
    datatable: {
      bodyCell: { padding: '.5rem' },
      headerCell: { gap: '.25rem', padding: '.5rem' },
      columnTitle: { fontWeight: '400' },
      colorScheme: {
        light: {
          row: { selectedColor: '{surface.800}', selectedBackground: 'transparent' },
          headerCell: {
            color: '{surface.400}',
            background: '{surface.50}',
            hoverColor: '{surface.400}',
            hoverBackground: '{surface.50}',
            selectedColor: '{surface.400}',
            selectedBackground: '{surface.50}',
          },
        },
      },
    },
  },
}

export const primaryPalette = {
  semantic: {
    primary: {
      50: '#E5F5F0',
      100: '#C6EBDD',
      200: '#9EDCC4',
      300: '#6DCAA7',
      400: '#45BC92',
      500: '#26AE80',
      600: '#219A71',
      700: '#1C8562',
      800: '#166B4F',
      900: '#11533D',
      950: '#0A3325',
    },
  },
}

// The kit's Aura preset as the kit puts it together, with the token sets of
// only the kit components that the pages render and those they render inside
// (the table's paginator, scroller, check box and radio button): a token set
// of a component that never renders has no effect, and all of them would be
// a fifth of the start-up bundle. A page that starts to use another kit
// component adds its token set here.
const Aura = {
  ...auraBase,
  components: {
    button,
    checkbox,
    datatable,
    inputtext,
    paginator,
    radiobutton,
    select,
    virtualscroller,
  },
  // The module's default export is the text; its declaration names it otherwise.
  css: auraCss as unknown as ExtendedCSS,
}

// Later presets replace earlier values at the same path.
export const ZeltoPreset = definePreset(Aura, sharedPreset, primaryPalette)
