# Build-time settings: the release servers, the updater's endpoint and key,
# the legal pages and the package texts. The defaults stay under the reserved
# `example` domain; the default key's secret half was never kept, so a build
# that ships updates must set its own.
set(ZF_HOST_STABLE "download.zelto.example" CACHE STRING
  "Host of the stable release channel's download server")
set(ZF_HOST_TESTING "download-testing.zelto.example" CACHE STRING
  "Host of the testing release channel's download server")
set(ZF_HOST_UNSTABLE "download-unstable.zelto.example" CACHE STRING
  "Host of the unstable release channel's download server")
set(ZF_UPDATER_ENDPOINT "" CACHE STRING
  "Release manifest URL; empty means https://<stable host>/apps/finder/latest.json")
set(ZF_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzdBMjQwODIwQTU3OTcwMQpSV1FCbDFjS2drQ2l4MWl3L0hBVGVuSUh1ZEpsSEVDSDdTMzVUbEN2bnhFKzdVai9yTDN0TnQvUwo="
  CACHE STRING "Base64 of the minisign public-key file that verifies downloaded installers")
set(ZF_PRIVACY_POLICY_URL "https://www.zelto.example/privacy-policy" CACHE STRING
  "The maker's privacy-policy page")
set(ZF_TERMS_OF_USE_URL "https://www.zelto.example/software-terms" CACHE STRING
  "The maker's software terms-of-use page")
set(ZF_PACKAGE_AUTHORS "Zelto Systems" CACHE STRING "The maker's company name")
set(ZF_PACKAGE_MAINTAINER "Zelto Systems <packages@zelto.example>" CACHE STRING
  "The Debian package's maintainer: name and mail address")
set(ZF_HOMEPAGE_URL "https://www.zelto.example/" CACHE STRING
  "The maker's home page, named by the package and its metainfo")
set(ZF_PACKAGE_DESCRIPTION
  "A cross-platform desktop application that discovers Zelto's Vyr devices on the network."
  CACHE STRING "One sentence describing the package")

foreach(channel STABLE TESTING UNSTABLE)
  # Compared with URL hosts, which are lower-case.
  string(TOLOWER "${ZF_HOST_${channel}}" host)
  if(NOT host MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
    message(FATAL_ERROR "ZF_HOST_${channel} is not a host name: '${ZF_HOST_${channel}}'")
  endif()
  set(ZF_HOST_${channel} "${host}")
endforeach()
if(ZF_UPDATER_ENDPOINT STREQUAL "")
  set(ZF_UPDATER_ENDPOINT "https://${ZF_HOST_STABLE}/apps/finder/latest.json")
endif()
# The stable channel's server is, by definition, the update endpoint's host.
if(NOT ZF_UPDATER_ENDPOINT MATCHES "^https://([^/:?#@]+)(:[0-9]+)?/")
  message(FATAL_ERROR "ZF_UPDATER_ENDPOINT must be an https URL: '${ZF_UPDATER_ENDPOINT}'")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" endpoint_host)
if(NOT endpoint_host STREQUAL ZF_HOST_STABLE)
  message(FATAL_ERROR "ZF_UPDATER_ENDPOINT must be on the stable host ${ZF_HOST_STABLE}")
endif()
if(NOT ZF_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZF_UPDATER_PUBKEY must be Base64 text")
endif()
if(NOT ZF_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "ZF_PACKAGE_MAINTAINER must be 'Name <address>': '${ZF_PACKAGE_MAINTAINER}'")
endif()
foreach(url ZF_PRIVACY_POLICY_URL ZF_TERMS_OF_USE_URL ZF_HOMEPAGE_URL)
  if(NOT ${url} MATCHES "^https://")
    message(FATAL_ERROR "${url} must be an https URL: '${${url}}'")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/app_config.cmake)
