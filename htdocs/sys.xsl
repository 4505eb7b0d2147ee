<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/SysInfo">
    <html>
      <head><title>This machine</title><link rel="stylesheet" href="/fq.css"/></head>
      <body>
        <h1>This machine</h1>
        <table>
          <tr><th>Processor</th><td><xsl:value-of select="CPU/NameString"/></td></tr>
          <tr><th>Vendor</th><td><xsl:value-of select="CPU/Vendor"/></td></tr>
          <tr><th>Cores</th><td><xsl:value-of select="CPU/Cores"/></td></tr>
          <tr><th>Clock (MHz)</th><td><xsl:value-of select="CPU/Clocks/Clock"/></td></tr>
          <tr><th>Caches</th><td><xsl:value-of select="CPU/Cache/CacheString"/></td></tr>
          <tr><th>Features</th><td><xsl:for-each select="CPU/Features/*"><xsl:value-of select="name()"/><xsl:text> </xsl:text></xsl:for-each></td></tr>
          <tr><th>Board</th><td><xsl:value-of select="MainBoard/Manufacturer"/><xsl:text> </xsl:text><xsl:value-of select="MainBoard/Product"/></td></tr>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
